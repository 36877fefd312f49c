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

"$prog" 2>"$work/program.err" &
pid=$!

close_splash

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
