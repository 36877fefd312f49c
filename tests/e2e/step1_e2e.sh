#!/usr/bin/env bash
# The real program on a virtual display: the user closes the splash, opens the "Clarion_11" step
# menu and picks STEP 1 for a root registered by the IDE; then the program is told to terminate.
# Checked: what STEP 1 is for (the toolkit's registry values under both hives and the template
# INI file, all pointing at the root), the report log of the values as they were before, the
# places saved by both windows, and the program's clean exit.
set -euo pipefail
prog=$1
zovreg=$2
unused_port=$3

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

private_prefix "$work" d
"$zovreg" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'D:\Clarion11' /f >/dev/null
# The install server is a loopback port where nothing listens: the news page fails to load and
# the view shows the program's own page in its place.
port=$("$unused_port")
"$zovreg" add 'HKCU\software\zov\zovhttpssetup\config' /v ServerUrl \
  /d "https://127.0.0.1:$port/" /f >/dev/null

# The open pop-up menu: a window of the program's class that bears the program's name.
menu_window() {
  local w
  for w in $(xdotool search --onlyvisible --class '^zovhttpssetup28$' 2>/dev/null || true); do
    if [ "$(xdotool getwindowname "$w" 2>/dev/null || true)" = zovhttpssetup28 ]; then
      echo "$w"
      return 0
    fi
  done
}

# The data of a REG_SZ value as "zovreg query" shows it, empty when it is missing.
reg_sz() {
  local out line prefix="    $3    REG_SZ    "
  out=$("$zovreg" query "$1\\$2" /v "$3" 2>/dev/null) || return 0
  while IFS= read -r line; do
    if [[ "$line" == "$prefix"* ]]; then
      printf '%s' "${line#"$prefix"}"
      return 0
    fi
  done <<<"$out"
}

"$prog" &
pid=$!

close_splash

# "Clarion_11" sits at 325, 6 (73 by 17) in a window of 479 by 321 dialog units. The window is
# made anew while it fades in and its web view starts, so the button is pressed until its menu
# shows.
caption='^ZOVHTTPS SETUP \[V28\.24\]$'
menu=
for _ in $(seq 30); do
  main=$(wait_windows "$caption")
  geometry=$(xdotool getwindowgeometry --shell "$main" 2>/dev/null || true)
  [ -n "$geometry" ] || continue
  eval "$geometry"
  xdotool mousemove --window "$main" $(((325 + 36) * WIDTH / 479)) $(((6 + 8) * HEIGHT / 321)) \
    click 1 2>/dev/null || continue
  for _ in $(seq 30); do
    menu=$(menu_window)
    [ -n "$menu" ] && break 2
    sleep 0.1
  done
done
[ -n "$menu" ] || fail "the Clarion_11 step menu never opened"
# The first entry is STEP 1: the down key selects it, the return key runs it.
xdotool key Down Return

wait_windows "$caption" 2 >/dev/null
log=$work/d/Clarion11/qnlclariondrive.log
ini=$work/d/Clarion11/accessory/bin/qnl11tpl.ini
for _ in $(seq 300); do [ -s "$log" ] && [ -s "$ini" ] && break; sleep 0.1; done

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with $rc after the termination request"

# The registry values point the toolkit at the root, in lower case, under both hives.
while IFS='|' read -r key name data; do
  for hive in HKCU HKLM; do
    got=$(reg_sz "$hive" "$key" "$name")
    [ "$got" = "$data" ] || fail "$hive\\$key $name holds '$got', not '$data'"
  done
done <<'ROWS'
SOFTWARE\ZOVToolsAll|C11PATH|d:\clarion11\
SOFTWARE\ZOVToolsAll|INSTALLPATHC11|d:\clarion11\
SOFTWARE\zov|zovsnapedit|d:\clarion11\
SOFTWARE\root|zovsnapedit|d:\clarion11\
SOFTWARE\zov\qnlcmp11\file|NAME:QNLCmp|d:\clarion11\accessory\qnl\qnlcmpc11.tps
SOFTWARE\ZOVToolsAll|QNLAPPSC11|d:\clarion11\qnlapps\
SOFTWARE\SoftVelocity\Clarion11|root|d:\clarion11\
ROWS

# The template INI file of the release, entry for entry.
[ -f "$ini" ] || fail "STEP 1 wrote no template INI file"
printf '%s\r\n' \
  '[ZOV (ZOVARI)]' \
  'LOGOIMAGE=d:\clarion11\accessory\images\zovlogo001.gif' \
  'HTMLLOCATION=d:\clarion11\accessory\qnl\html\' \
  'RUNLOCATION=d:\clarion11\accessory\bin\imagecfg.exe -a 0x1' \
  'PrevJobFile=d:\clarion11\accessory\qnl\qnlcmpc11.tps' \
  'QnlAppsDir=d:\clarion11\qnlapps\' \
  'CONFIGDIRARGUMENTS=/ConfigDir=d:\clarion11\data\options' \
  'ZipTargetPath=d:\clarion11\accessory\qnl\bak\zip\' \
  'UnZipRestorePath=d:\clarion11\qnlapps\restore\' >"$work/expected.ini"
cmp -s "$work/expected.ini" "$ini" ||
  fail "the template INI file differs: $(diff "$work/expected.ini" "$ini" | tr '\r\n' '  ')"

# The report log, written first, shows the values as they were before.
[ -s "$log" ] || fail "STEP 1 wrote no report log into the root"
grep -q "ZOVHTTPS SETUP" "$log" || fail "the report log has no banner"
for line in '     REG_CURRENT_USER,SOFTWARE\ZOVToolsAll\C11PATH=' \
  '     REG_LOCAL_MACHINE,SOFTWARE\SoftVelocity\Clarion11\root=D:\Clarion11'; do
  tr -d '\r' <"$log" | grep -qxF -- "$line" || fail "the report log lacks the line '$line'"
done

for window in ZOVHTTPSSetupMain DisplayOutPut; do
  for value in XPos YPos Width Height Maximize Minimize; do
    "$zovreg" query "HKCU\\software\\zov\\zovhttpssetup\\$window" /v "$value" >/dev/null ||
      fail "$window saved no $value"
  done
done
[ "$(reg_sz HKCU 'software\zov\zovhttpssetup\ZOVHTTPSSetupMain' Width)" = 479 ] ||
  fail "the command menu saved a width other than its layout's"
echo "e2e: STEP 1 from the command menu: ok"
