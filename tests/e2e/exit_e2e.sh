#!/usr/bin/env bash
# Exit in the extraction window in the real program on a virtual display. Version A of a toolkit
# is installed (unattended); version B, every file changed, is published on the same server. The
# user runs STEP 2 and STEP 4 from the menu and presses Exit in the window of the third container.
# Checked on disk: the root still holds A byte for byte with A's version and no staged file; a
# new check counts all six containers as still to install, and STEP 3 then installs B from the
# containers already fetched (STEP 2 of the same run names the version to record).
# With ZOV_E2E_SHOT=FILE.png and ZOV_E2E_GRAB=zov_screen_grab the third window is saved just
# before Exit.
set -euo pipefail
prog=$1
zovreg=$2
zovserve=$3
zovsetup=$4

work=$(mktemp -d)
pid=
server=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

private_prefix "$work" d
mkdir -p "$work/started"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
root=$work/d/Clarion11
ini=$root/accessory/bin/qnl11tpl.ini

# Six folders of many small files, so every container has enough records to keep its window
# open for a while; the letter makes every file of B differ from A's.
make_toolkit() {
  local dir=$1 mark=$2 f n
  for f in accessory qnlapps libsrc template images docs; do
    mkdir -p "$dir/$f"
    for n in $(seq 40); do printf '%s %s %s\r\n' "$mark" "$f" "$n" >"$dir/$f/file$n.txt"; done
  done
  printf 'read me %s\r\n' "$mark" >"$dir/readme.txt"
  mkdir -p "$dir/accessory/bin"
  printf 'editor %s' "$mark" >"$dir/accessory/bin/zovsnapedit.exe"
}
make_toolkit "$work/toolkitA" A
make_toolkit "$work/toolkitB" B

"$zovserve" cert --out "$work/cert" >/dev/null
"$zovserve" publish --release c11 --from "$work/toolkitA" --out "$work/tree" --version 28A.00.09 \
  >/dev/null
"$zovserve" serve --root "$work/tree" --cert "$work/cert" --listen 127.0.0.1:0 >"$work/server.log" 2>&1 &
server=$!
url=
for _ in $(seq 300); do
  url=$(sed -n 's/^listening on \(https:[^ ]*\).*/\1/p' "$work/server.log" | head -1)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "zovserve did not start"

"$zovreg" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'D:\Clarion11' /f >/dev/null
cfg='HKCU\software\zov\zovhttpssetup\config'
"$zovreg" add "$cfg" /v ServerUrl /d "$url" /f >/dev/null
"$zovreg" add "$cfg" /v ExtraCaFile /d "$work/cert/ca.pem" /f >/dev/null
# One record every 50 ms: a container of 40 files stays on screen for two seconds.
"$zovreg" add "$cfg" /v ExtractionTick /d 5 /f >/dev/null
"$zovreg" add "$cfg" /v TransferTick /d 2 /f >/dev/null
for ext in exe bat; do
  "$zovreg" add "HKCU\\Software\\Classes\\.$ext" /ve /d "zove2e.$ext" /f >/dev/null
  "$zovreg" add "HKCU\\Software\\Classes\\zove2e.$ext\\shell\\open\\command" /ve \
    /d "/bin/cp \"%1\" \"$work/started/\"" /f >/dev/null
done

"$zovsetup" road c11 --yes >"$work/road.out" 2>&1 || fail "installing A failed: $(tail -5 "$work/road.out")"
(cd "$work/toolkitA" && find . -type f) | while read -r f; do
  cmp -s "$work/toolkitA/$f" "$root/$f" || fail "A's $f was not installed"
done
grep -q 'ZOVVERSION=28A.00.09' "$ini" || fail "A's version is not in $ini"

# Everything in the root but the containers and the install's own state, with its contents.
snapshot() {
  (cd "$root" && find . -type f ! -path './.zovsetup/*' ! -path './accessory/qnl/*' -print0 |
    sort -z | xargs -0 md5sum)
}
snapshot >"$work/before"

"$zovserve" publish --release c11 --from "$work/toolkitB" --out "$work/tree" --version 28A.00.10 \
  >/dev/null

"$prog" 2>"$work/program.err" &
pid=$!
close_splash

pick 2
answer '^Containers Changed Since Last Update$'
sleep 1
pick 4
answer '^Click OK or Cancel$'

# The windows come one after another, named after their container; the third one is left by
# its Exit button (top right: 260, 3 of 281 by 163 dialog units) while it is still unpacking.
third=$(wait_windows '^zovsetupc11_3\.qzo$')
eval "$(xdotool getwindowgeometry --shell "$third")"
if [ -n "${ZOV_E2E_SHOT:-}" ]; then
  sleep 0.3
  "$ZOV_E2E_GRAB" "$ZOV_E2E_SHOT" "$X" "$Y" "$WIDTH" "$HEIGHT" || true
fi
xdotool mousemove --window "$third" $(((260 + 8) * WIDTH / 281)) $(((3 + 8) * HEIGHT / 163)) click 1
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^zovsetupc11_3\.qzo$' >/dev/null 2>&1 || break
  sleep 0.1
done
! xdotool search --onlyvisible --name '^zovsetupc11_3\.qzo$' >/dev/null 2>&1 ||
  fail "Exit did not close the third extraction window"
sleep 2
! xdotool search --onlyvisible --name '^zovsetupc11_[456]\.qzo$' >/dev/null 2>&1 ||
  fail "the install went on after Exit"

snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "Exit changed the installed toolkit"
staged=$(find "$root" -path "$root/.zovsetup" -prune -o -iname 'zov*.tmp' -print)
[ -z "$staged" ] || fail "staged files left behind: $staged"
grep -q 'ZOVVERSION=28A.00.09' "$ini" || fail "$ini no longer holds A's version"
"$zovreg" query 'HKCU\Software\ZOVToolsAll' /v ZOVVERSION | grep -q '28A.00.09' ||
  fail "the registry no longer holds A's version"
for n in 1 2 3; do
  cmp -s "$work/tree/updatesc11new/zovsetupc11_$n.qzo" "$root/accessory/qnl/zovsetupc11_$n.qzo" ||
    fail "B's container $n was not fetched"
done

# The count of the check, read from the unattended one (its message goes to the output).
# Exit code 6: updates are waiting.
rc=0
"$zovsetup" check c11 --yes >"$work/check.out" 2>&1 || rc=$?
[ "$rc" = 6 ] || fail "the check ended with $rc: $(cat "$work/check.out")"
grep -q 'Number of Containers Requiring Update = (6)' "$work/check.out" ||
  fail "the check after Exit reports: $(cat "$work/check.out")"

# STEP 2 and STEP 3 in the program: STEP 3 takes the containers on disk, so the server is gone.
pick 2
answer '^Containers Changed Since Last Update$'
kill "$server"
wait "$server" 2>/dev/null || true
server=
# Nothing is pressed in STEP 3's windows: they may go at full pace.
"$zovreg" add "$cfg" /v ExtractionTick /d 1 /f >/dev/null
sleep 1
pick 3
answer '^Click OK or Cancel$'
answer '^Register ZOV \(C11\) Templates\?$'
for _ in $(seq 600); do grep -qs B "$work/started/zovsnapedit.exe" && break; sleep 0.1; done
grep -qs B "$work/started/zovsnapedit.exe" || fail "STEP 3 did not finish with B's editor"
(cd "$work/toolkitB" && find . -type f) | while read -r f; do
  cmp -s "$work/toolkitB/$f" "$root/$f" || fail "B's $f was not installed"
done
grep -q 'ZOVVERSION=28A.00.10' "$ini" || fail "B's version is not in $ini"
"$zovreg" query 'HKCU\Software\ZOVToolsAll' /v ZOVVERSION | grep -q '28A.00.10' ||
  fail "the registry does not hold B's version"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with $rc after the termination request"
echo "e2e: Exit in the third extraction window keeps A; STEP 3 then installs B: ok"
