#!/usr/bin/env bash
# The installation road in the real program on a virtual display, through the menus: a toolkit
# published by zovserve and served over TLS on 127.0.0.1; the user picks STEP 2 and then STEP 4
# of "Clarion_11" and answers the message boxes. Checked on disk: the installed tree equals the
# published toolkit, the containers are those the server holds, the version is recorded and the
# finishing opened the toolkit's editor.
set -euo pipefail
prog=$1
zovreg=$2
zovserve=$3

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

# A small toolkit in six top-level folders, published for Clarion 11 and served.
src=$work/toolkit
mkdir -p "$src"/{accessory/bin,qnlapps,libsrc,template,images,docs}
printf 'read me\r\n' >"$src/readme.txt"
printf 'editor' >"$src/accessory/bin/zovsnapedit.exe"
head -c 40000 /dev/zero | tr '\0' 'a' >"$src/qnlapps/one.app"
head -c 20000 /dev/zero | tr '\0' 'i' >"$src/libsrc/qnl.inc"
printf '#TEMPLATE\r\n' >"$src/template/qnl.tpl"
head -c 9000 /dev/zero | tr '\0' 'b' >"$src/images/logo.bmp"
printf 'guide\r\n' >"$src/docs/guide.txt"
"$zovserve" cert --out "$work/cert" >/dev/null
"$zovserve" publish --release c11 --from "$src" --out "$work/tree" --version 28A.00.09 >/dev/null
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
# Programs and batches are "started" by copying them where the script can look: nothing outside
# the work folder runs.
for ext in exe bat; do
  "$zovreg" add "HKCU\\Software\\Classes\\.$ext" /ve /d "zove2e.$ext" /f >/dev/null
  "$zovreg" add "HKCU\\Software\\Classes\\zove2e.$ext\\shell\\open\\command" /ve \
    /d "/bin/cp \"%1\" \"$work/started/\"" /f >/dev/null
done

# Presses Return in the message box with the caption (its default button: OK or Yes) until the
# box has gone.
answer() {
  local box
  box=$(wait_windows "$1")
  for _ in $(seq 20); do
    sleep 0.5
    xdotool mousemove --window "$box" 20 10 click 1 2>/dev/null || true
    xdotool key Return 2>/dev/null || true
    sleep 0.5
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
  done
  fail "the box '$1' could not be answered"
}

"$prog" 2>"$work/program.err" &
pid=$!

close_splash

caption='^ZOVHTTPS SETUP \[V28\.24\]$'
# The window is created anew once the web view joins it; take the one that has stayed for a few
# seconds, and its place.
find_main() {
  local last= same=0 id
  main=
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ] && [ "$id" = "$last" ]; then same=$((same + 1)); else same=0; fi
    last=$id
    if [ "$same" -ge 6 ]; then
      main=$id
      break
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.5
  done
  [ -n "$main" ] || fail "the command menu did not settle"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  # "Clarion_11" sits at 325, 6 (73 by 17) in a window of 479 by 321 dialog units.
  bx=$(((325 + 36) * WIDTH / 479))
  by=$(((6 + 8) * HEIGHT / 321))
}

# Opens the "Clarion_11" menu and clicks its entry number N (of five rows of equal height). The
# menu is the tallest window that was not there before (a button's tip may show as well).
pick() {
  local before menu= tallest id h
  find_main
  before=$(xdotool search --onlyvisible --class zovhttpssetup28 2>/dev/null | sort || true)
  xdotool mousemove --window "$main" "$bx" "$by" click 1
  for _ in $(seq 100); do
    sleep 0.2
    tallest=0
    for id in $(comm -13 <(printf '%s\n' "$before") \
      <(xdotool search --onlyvisible --class zovhttpssetup28 2>/dev/null | sort)); do
      h=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
      if [ -n "$h" ] && [ "$h" -gt "$tallest" ] && [ "$h" -gt 60 ]; then
        tallest=$h
        menu=$id
      fi
    done
    [ -n "$menu" ] && break
  done
  [ -n "$menu" ] || fail "the step menu did not open"
  eval "$(xdotool getwindowgeometry --shell "$menu" | sed 's/^/M_/')"
  xdotool mousemove --window "$menu" $((M_WIDTH / 2)) $(((2 * $1 - 1) * M_HEIGHT / 10))
  sleep 0.3
  xdotool click 1
}

pick 2
answer '^Containers Changed Since Last Update$'
ini=$work/d/Clarion11/accessory/bin/qnl11tpl.ini
# The version is recorded once all of it is installed, not by the check.
sleep 1
! grep -q 'ZOVVERSION=28A.00.09' "$ini" 2>/dev/null || fail "STEP 2 recorded a version not installed"

sleep 1
pick 4
answer '^Click OK or Cancel$'
# The transfers and extractions run on their own; the finishing asks about the templates.
answer '^Register ZOV \(C11\) Templates\?$'
for _ in $(seq 600); do [ -s "$work/started/zovsnapedit.exe" ] && break; sleep 0.1; done
[ -s "$work/started/zovsnapedit.exe" ] || fail "the finishing did not open the toolkit's editor"

for n in 1 2 3 4 5 6; do
  cmp -s "$work/tree/updatesc11new/zovsetupc11_$n.qzo" \
    "$work/d/Clarion11/accessory/qnl/zovsetupc11_$n.qzo" || fail "container $n differs from the server's"
done
(cd "$src" && find . -type f) | while read -r f; do
  cmp -s "$src/$f" "$work/d/Clarion11/$f" || fail "installed $f differs from the published file"
done
grep -q 'ZOVVERSION=28A.00.09' "$ini" || fail "STEP 4 recorded no version in $ini"
"$zovreg" query 'HKCU\Software\ZOVToolsAll' /v ZOVVERSION | grep -q '28A.00.09' ||
  fail "STEP 4 recorded no version in the registry"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with $rc after the termination request"
echo "e2e: STEP 2 and STEP 4 from the command menu: ok"
