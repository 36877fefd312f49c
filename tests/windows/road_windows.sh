#!/usr/bin/env bash
# zovsetup.exe under Wine against the Linux zovserve on loopback: the road of Clarion 11 into
# an IDE root on the prefix's drive C, then check (nothing to do), rollback and uninstall. The
# installed files must equal the published ones byte for byte, the registry must show the
# version (`wine reg query`), the install log must name the steps, and every run ends with 0.
# A file held open with no sharing by another Windows program makes the road stop before its
# commit, replacing nothing. The root sits directly below the drive, as the IDE's usual root does,
# and the editor the road starts at its end is no Windows program (a host script, as in the demo
# toolkit): its start is refused and the road's last step still finds the shortcut folders.
set -euo pipefail
zovsetup=$1 zovreg=$2 holder=$3 zovserve=$4
if [ ! -x "$zovserve" ]; then
  echo "road_windows: no Linux zovserve at $zovserve (make build-debug): skipped"
  exit 77
fi
. "$(dirname "$0")/wine_lib.sh"
cleanup() {
  stop_server
  rm -rf "$work" "$WINEPREFIX/drive_c/clarion11"
}
trap cleanup EXIT

src=$work/toolkit
mkdir -p "$src"/{accessory/bin,qnlapps,libsrc,template,images,docs}
printf 'read me\r\n' >"$src/readme.txt"
printf '#!/bin/sh\n# editor\n' >"$src/accessory/bin/zovsnapedit.exe"
head -c 40000 /dev/zero | tr '\0' 'a' >"$src/qnlapps/one.app"
head -c 20000 /dev/zero | tr '\0' 'i' >"$src/libsrc/qnl.inc"
printf '#TEMPLATE\r\n' >"$src/template/qnl.tpl"
head -c 9000 /dev/zero | tr '\0' 'b' >"$src/images/logo.bmp"
printf 'guide\r\n' >"$src/docs/guide.txt"
"$zovserve" cert --out "$work/cert" >/dev/null
"$zovserve" publish --release c11 --from "$src" --out "$work/tree" --version 28A.00.09 >/dev/null
serve "$work/tree" "$work/cert"

# The setup spells the root in lower case, and makes its folders as spelled.
root_host=$WINEPREFIX/drive_c/clarion11
rm -rf "$root_host"
root="C:\\clarion11"
cfg='HKCU\software\zov\zovhttpssetup\config'
# What an earlier road in the same prefix kept (the root it found) does not lead this one.
for k in 'HKCU\Software\ZOVToolsAll' 'HKLM\Software\ZOVToolsAll' 'HKCU\Software\zov' \
  'HKCU\Software\SoftVelocity'; do
  win clear "$zovreg" delete "$k" /f || true
done
win reg1 "$zovreg" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d "$root" /f ||
  fail "zovreg.exe add"
# Wine matches a certificate's DNS names only: the server is reached as localhost.
win reg2 "$zovreg" add "$cfg" /v ServerUrl /d "https://localhost:$port/" /f || fail "ServerUrl"
win reg3 "$zovreg" add "$cfg" /v ExtraCaFile /d "$(winpath "$work/cert/ca.pem")" /f ||
  fail "ExtraCaFile"
win reg4 "$zovreg" add "$cfg" /v InUseWait /t REG_DWORD /d 2 /f || fail "InUseWait"
log=$(winpath "$work/install.log")

# The help of the programs tells what this system uses, not the Linux programs' settings.
win help "$zovsetup" --help || fail "zovsetup.exe --help ended with $?"
win reghelp "$zovreg" /? || fail "zovreg.exe /? ended with $?"
for h in help reghelp; do
  grep -q 'ZOV_PREFIX\|Wine' "$work/$h.out" && fail "the help of $h names the Linux prefix setting"
  grep -q "32-bit" "$work/$h.out" || fail "the help of $h does not say which registry it uses"
done

win road "$zovsetup" road c11 --yes --log "$log" || fail "road ended with $?"
grep -q 'zovsnapedit.exe.*Bad EXE format\|zovsnapedit.exe.*not a valid' "$work/road.out" "$work/road.err" ||
  fail "the start of an editor that is no Windows program was not refused"
[ -n "$(find -L "$WINEPREFIX/drive_c/users" -maxdepth 3 -ipath '*/desktop/@ zov setup.lnk')" ] ||
  fail "the road put no shortcut on the desktop"
(cd "$src" && find . -type f) | while read -r f; do
  cmp -s "$src/$f" "$root_host/$f" || fail "installed $f differs from the published file"
done
for n in 1 2 3 4 5 6; do
  cmp -s "$work/tree/updatesc11new/zovsetupc11_$n.qzo" "$root_host/accessory/qnl/zovsetupc11_$n.qzo" ||
    fail "container $n differs from the server's"
done
win query reg query 'HKCU\Software\ZOVToolsAll' /v ZOVVERSION || fail "wine reg query"
grep -q '28A.00.09' "$work/query.out" || fail "the registry holds no version"
grep -q 'prefix: this Windows' "$work/install.log" || fail "the install log names no system"

win check "$zovsetup" check c11 --yes --log "$log" || fail "check ended with $?"

# A second version waits while another program holds a file it replaces, then stops whole.
printf 'read me again\r\n' >"$src/readme.txt"
"$zovserve" publish --release c11 --from "$src" --out "$work/tree" --version 28A.00.10 >/dev/null
wine "$holder" "$(winpath "$root_host/readme.txt")" 30 >"$work/holder.out" 2>&1 </dev/null &
holding=$!
for _ in $(seq 200); do grep -q holding "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q holding "$work/holder.out" || fail "the holder did not start"
rc=0
win busy "$zovsetup" road c11 --yes --log "$log" || rc=$?
kill "$holding" 2>/dev/null || true
wait "$holding" 2>/dev/null || true
[ "$rc" -eq 1 ] || fail "a road over a held file ended with $rc, not 1"
grep -q 'readme.txt' "$work/busy.out" "$work/busy.err" || fail "the held file was not named"
cmp -s "$root_host/readme.txt" <(printf 'read me\r\n') || fail "the held file was replaced"
cmp -s "$root_host/qnlapps/one.app" "$src/qnlapps/one.app" || fail "the old toolkit is not whole"

win rollback "$zovsetup" rollback c11 --yes --log "$log" || fail "rollback ended with $?"
win uninstall "$zovsetup" uninstall c11 --yes --log "$log" || fail "uninstall ended with $?"
[ ! -e "$root_host/qnlapps/one.app" ] || fail "uninstall left the toolkit's files"
grep -h "in use" "$work/busy.out" "$work/busy.err" | head -3 || true
echo "road_windows: road, check, a held file, rollback and uninstall under Wine: ok"
