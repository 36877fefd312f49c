#!/usr/bin/env bash
# The desktop program on Windows, under Wine on a virtual screen (run inside xvfb-run), driven
# from inside Wine by zov_desktop_driver.exe as a user would drive it, against the Linux zovserve
# on loopback (its CA named by ExtraCaFile; Wine matches DNS names only, so it is "localhost"):
#   the splash, then the command menu; STEP 1 through the "Clarion_11" menu points the toolkit
#   at the IDE root; STEP 2 and STEP 4 install version A with the transfer and extraction
#   windows; B is published, and Exit in B's third extraction window keeps A whole; what a
#   screen reader is told of the progress windows; a second start brings the first program's
#   window back from the tray and ends; --restart makes the running program start anew; the
#   tray menu hides, restores and closes the window, and the program ends.
# With ZOV_E2E_SHOTS=DIR the windows are saved there as PNG files on the way.
set -euo pipefail
prog=$1 driver=$2 zovreg=$3 zovserve=$4
if [ ! -x "$zovserve" ]; then
  echo "desktop_e2e: no Linux zovserve at $zovserve (make build-debug): skipped"
  exit 77
fi
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No HTML engine (the web view's fallback runs) and no browser started for the fallback's page.
export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
server= pid=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "desktop_e2e: $*" >&2
  echo "desktop_e2e: the windows on the screen:" >&2
  wine "$driver" list >"$work/list.out" 2>&1 </dev/null
  tr -d '\r' <"$work/list.out" >&2
  for f in "$work"/program.err "$work"/driver.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}
# Wine programs write to files, never to a pipe (its background processes keep pipes open).
drive() {
  # The program drops a tray menu request made within a second of the one before (as a double
  # release would be); on a quiet machine two of ours can come that close.
  [ "$1" = tray ] && sleep 1.2
  wine "$driver" "$@" >"$work/driver.out" 2>"$work/driver.err" </dev/null || return $?
  tr -d '\r' <"$work/driver.out"
}
shot() {  # caption, name
  [ -n "${ZOV_E2E_SHOTS:-}" ] || return 0
  sleep 1
  drive shot "$1" "Z:${ZOV_E2E_SHOTS//\//\\}\\$2.png" || echo "desktop_e2e: no picture of $2" >&2
}
reg() { wine "$zovreg" "$@" >"$work/reg.out" 2>&1 </dev/null; }
main='ZOVHTTPS SETUP [V28.24]'
menu() {  # row of the "Clarion_11" step menu
  drive menu "$main" Clarion_11 "$1" || fail "row $1 of the Clarion_11 menu could not be picked"
}
answer() { drive answer "$1" 300 || fail "no message box '$1'"; }

wineboot -i >/dev/null 2>&1 </dev/null
# The virtual screen has no window manager: Wine is told so, and draws the frames itself instead
# of waiting for a manager each time a window is shown or hidden.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
wineserver -w
root_host=$WINEPREFIX/drive_c/zove2e/Clarion11
mkdir -p "$root_host/accessory/bin"

# Six folders of small files, so each container keeps its extraction window open a while; the
# letter makes every file of B differ from A's.
make_toolkit() {
  local dir=$1 mark=$2 f n
  for f in accessory qnlapps libsrc template images docs; do
    mkdir -p "$dir/$f"
    for n in $(seq 30); do printf '%s %s %s\r\n' "$mark" "$f" "$n" >"$dir/$f/file$n.txt"; done
    # A file that does not compress, so each container's transfer window stays a while.
    head -c 40000 /dev/urandom >"$dir/$f/noise.bin"
  done
  printf 'read me %s\r\n' "$mark" >"$dir/readme.txt"
}
make_toolkit "$work/toolkitA" A
make_toolkit "$work/toolkitB" B
"$zovserve" cert --out "$work/cert" >/dev/null
"$zovserve" publish --release c11 --from "$work/toolkitA" --out "$work/tree" --version 28A.00.09 \
  >/dev/null
"$zovserve" serve --root "$work/tree" --cert "$work/cert" --listen 127.0.0.1:0 \
  >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^listening on https:[^ ]*:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "zovserve did not start"

cfg='HKCU\software\zov\zovhttpssetup\config'
reg add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'C:\zove2e\Clarion11' /f ||
  fail "zovreg.exe add root"
reg add "$cfg" /v ServerUrl /d "https://localhost:$port/" /f || fail "ServerUrl"
reg add "$cfg" /v ExtraCaFile /d "Z:${work//\//\\}\\cert\\ca.pem" /f || fail "ExtraCaFile"
reg add "$cfg" /v ExtractionTick /d 1 /f || fail "ExtractionTick"
# A chunk of 4 KB every 100 ms: each container takes a second to fetch.
reg add "$cfg" /v TransferTick /d 10 /f || fail "TransferTick"

wine "$prog" >"$work/program.out" 2>"$work/program.err" </dev/null &
pid=$!
drive wait 'About ZOVHTTPS SETUP' 120 >/dev/null || fail "no splash"
shot 'About ZOVHTTPS SETUP' splash
drive click 'About ZOVHTTPS SETUP' || fail "the splash could not be clicked"
drive wait "$main" 60 >/dev/null || fail "no command menu"
drive gone 'About ZOVHTTPS SETUP' 30 || fail "the splash stayed"
sleep 1
shot "$main" command_menu

# The step menu as it opens, then STEP 1 (its first row).
if [ -n "${ZOV_E2E_SHOTS:-}" ]; then
  drive press "$main" Clarion_11 || fail "Clarion_11 could not be pressed"
  drive wait '#32768' 30 >/dev/null || fail "the step menu did not open"
  shot '#32768' step_menu
  drive pick "$main" 0 || fail "the step menu did not close"
fi
menu 1
drive count "$main" 2 60 || fail "STEP 1 opened no IDE-root window"
ini=$root_host/accessory/bin/qnl11tpl.ini
# The entries are written one after another: the last one tells the file is whole.
entry='UnZipRestorePath=c:\\zove2e\\clarion11\\qnlapps\\restore\\'
for _ in $(seq 300); do grep -qs "$entry" "$ini" && break; sleep 0.2; done
shot "$main" ide_root
grep -q 'QnlAppsDir=c:\\zove2e\\clarion11\\qnlapps\\' "$ini" && grep -q "$entry" "$ini" ||
  fail "STEP 1 did not point the template INI file at the root: $(tr '\r\n' '  ' <"$ini" 2>/dev/null)"
[ -s "$root_host/qnlclariondrive.log" ] || fail "STEP 1 wrote no report log"
reg query 'HKCU\Software\ZOVToolsAll' /v C11PATH || fail "STEP 1 recorded no root"
grep -q 'c:\\zove2e\\clarion11\\' "$work/reg.out" || fail "C11PATH: $(cat "$work/reg.out")"
# The IDE-root window is the upper one of the two bearing the caption.
drive press "$main" Exit || fail "the IDE-root window has no Exit"
drive count "$main" 1 30 || fail "the IDE-root window did not close"

# STEP 2 and STEP 4: version A from the server, with the transfer and extraction windows.
menu 2
answer 'Containers Changed Since Last Update'
sleep 1
menu 4
answer 'Click OK or Cancel'
drive wait 'Progress...' 60 >/dev/null || fail "no transfer window"
# What a screen reader is told of the progress windows: every control named, each bar's
# percentage readable.
access() {  # caption
  wine "$driver" access "$1" >"$work/access.out" 2>&1 </dev/null || {
    tr -d '\r' <"$work/access.out" >&2
    fail "a control of '$1' has no accessible name or percentage"
  }
  tr -d '\r' <"$work/access.out"
}
access 'Progress...'
shot 'Progress...' transfer
drive wait 'zovsetupc11_1.qzo' 120 >/dev/null || fail "no extraction window"
answer 'Register ZOV (C11) Templates?'
for n in 1 2 3 4 5 6; do
  cmp -s "$work/tree/updatesc11new/zovsetupc11_$n.qzo" \
    "$root_host/accessory/qnl/zovsetupc11_$n.qzo" || fail "container $n differs from the server's"
done
(cd "$work/toolkitA" && find . -type f) | while read -r f; do
  cmp -s "$work/toolkitA/$f" "$root_host/$f" || fail "A's $f was not installed"
done
grep -q 'ZOVVERSION=28A.00.09' "$ini" || fail "A's version is not in the INI file"

# B on the server; Exit in its third extraction window, while it unpacks.
snapshot() {
  (cd "$root_host" && find . -type f ! -path './.zovsetup/*' ! -path './accessory/qnl/*' -print0 |
    sort -z | xargs -0 md5sum)
}
snapshot >"$work/before"
"$zovserve" publish --release c11 --from "$work/toolkitB" --out "$work/tree" --version 28A.00.10 \
  >/dev/null
# One record every 50 ms: each container's window stays a second and a half.
reg add "$cfg" /v ExtractionTick /d 5 /f || fail "ExtractionTick"
sleep 1
menu 2
answer 'Containers Changed Since Last Update'
sleep 1
menu 4
answer 'Click OK or Cancel'
drive wait 'zovsetupc11_3.qzo' 180 >/dev/null || fail "no third extraction window"
access 'zovsetupc11_3.qzo'
shot 'zovsetupc11_3.qzo' extraction
drive press 'zovsetupc11_3.qzo' Exit || fail "the third extraction window has no Exit"
drive gone 'zovsetupc11_3.qzo' 30 || fail "Exit did not close the third extraction window"
sleep 3
for n in 4 5 6; do
  [ "$(drive count "zovsetupc11_$n.qzo")" -eq 0 ] || fail "the install went on after Exit"
done
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "Exit changed the installed toolkit"
staged=$(find "$root_host" -path "$root_host/.zovsetup" -prune -o -iname 'zov*.tmp' -print)
[ -z "$staged" ] || fail "staged files left behind: $staged"
grep -q 'ZOVVERSION=28A.00.09' "$ini" || fail "the INI file no longer holds A's version"
reg query 'HKCU\Software\ZOVToolsAll' /v ZOVVERSION || fail "no version in the registry"
grep -q '28A.00.09' "$work/reg.out" || fail "the registry no longer holds A's version"

# The tray menu: Minimize hides the window, Restore brings it back, Close ends the program.
if [ -n "${ZOV_E2E_SHOTS:-}" ]; then
  drive tray "$main" -1 || fail "the tray menu did not open"
  shot '#32768' tray_menu
  drive pick "$main" 0 || fail "the tray menu did not close"
fi
drive tray "$main" 2 || fail "the tray menu did not open"
drive gone "$main" 30 || fail "Minimize in the tray menu did not hide the window"
# One program per user: a second start, with the window in the tray, brings it back and ends.
rc=0
wine "$prog" >"$work/second.out" 2>&1 </dev/null || rc=$?
[ "$rc" -eq 0 ] || fail "the second start ended with $rc"
drive wait "$main" 30 >/dev/null || fail "a second start did not bring the window back"
[ "$(drive count "$main")" -eq 1 ] || fail "a second start opened a window of its own"
kill -0 "$pid" 2>/dev/null || fail "a second start ended the first program"
drive tray "$main" 2 || fail "the tray menu did not open"
drive gone "$main" 30 || fail "Minimize in the tray menu did not hide the window"
drive tray "$main" 1 || fail "the tray menu of the hidden window did not open"
drive wait "$main" 30 >/dev/null || fail "Restore in the tray menu did not show the window"

# --restart: the running program ends at once and starts anew, splash first.
rc=0
wine "$prog" --restart >"$work/restart.out" 2>&1 </dev/null || rc=$?
[ "$rc" -eq 0 ] || fail "--restart ended with $rc"
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "--restart did not end the running program"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the restarted program's first run ended with $rc"
drive wait 'About ZOVHTTPS SETUP' 120 >/dev/null || fail "the restart showed no splash"
drive click 'About ZOVHTTPS SETUP' || fail "the splash could not be clicked"
drive wait "$main" 60 >/dev/null || fail "the restarted program showed no command menu"

# Close in the tray menu ends the (restarted) program; its windows go.
drive tray "$main" 3 || fail "the tray menu did not open for Close"
drive gone "$main" 60 || fail "Close in the tray menu did not close the window"
wineserver -w
echo "desktop_e2e: splash, STEP 1, STEP 4 from zovserve, Exit keeping A, the tray menu," \
  "a second start, --restart: ok"
