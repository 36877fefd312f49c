#!/usr/bin/env bash
# The real program on a virtual display: the user closes the splash, opens the "Clarion_11" step
# menu and picks STEP 1 for a root registered by the IDE; then the program is told to terminate.
# Checked: the report log written into the root, the places saved by both windows, and the
# program's clean exit.
set -euo pipefail
prog=$1
zovreg=$2

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "e2e: $*" >&2
  exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices ZOV_SOFTWARE_RENDERING=1
mkdir -p "$HOME" "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c" "$work/d/Clarion11/accessory/bin"
ln -s "$work/c" "$ZOV_DOSDEVICES/c:"
ln -s "$work/d" "$ZOV_DOSDEVICES/d:"
"$zovreg" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'D:\Clarion11' /f >/dev/null
# No install server runs here: the news page fails to load and the view shows its error page.
"$zovreg" add 'HKCU\software\zov\zovhttpssetup\config' /v ServerUrl /d 'https://127.0.0.1:9/' /f \
  >/dev/null

# Waits (up to a minute) until N visible windows bear the name; prints the newest.
wait_windows() {
  local name=$1 count=${2:-1} ids
  for _ in $(seq 600); do
    ids=$(xdotool search --onlyvisible --name "$name" 2>/dev/null || true)
    ids=$(printf '%s\n' "$ids" | grep . || true)
    if [ -n "$ids" ] && [ "$(printf '%s\n' "$ids" | wc -l)" -ge "$count" ]; then
      printf '%s\n' "$ids" | tail -1
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  fail "window '$name' (x$count) never appeared"
}

"$prog" &
pid=$!

wait_windows '^About ZOVHTTPS SETUP$' >/dev/null
# A click closes the splash; click again while it is still there.
for _ in $(seq 100); do
  splash=$(xdotool search --onlyvisible --name '^About ZOVHTTPS SETUP$' 2>/dev/null | tail -1 || true)
  [ -n "$splash" ] || break
  xdotool mousemove --window "$splash" 40 40 click 1 2>/dev/null || true
  sleep 0.3
done

caption='^ZOVHTTPS SETUP \[V28\.24\]$'
wait_windows "$caption" >/dev/null
# The window fades in and is created anew once the web view joins it; take the one that has
# stayed for a few seconds, and its place.
WIDTH=
last=
same=0
for _ in $(seq 300); do
  sleep 0.5
  main=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | tail -1 || true)
  if [ -n "$main" ] && [ "$main" = "$last" ]; then same=$((same + 1)); else same=0; fi
  last=$main
  [ "$same" -ge 6 ] || continue
  geometry=$(xdotool getwindowgeometry --shell "$main" 2>/dev/null || true)
  [ -n "$geometry" ] && eval "$geometry" && break
done
[ -n "$WIDTH" ] || fail "the command menu's place could not be read"
# "Clarion_11" sits at 325, 6 (73 by 17) in a window of 479 by 321 dialog units.
bx=$(((325 + 36) * WIDTH / 479))
by=$(((6 + 8) * HEIGHT / 321))
# The step menu opens at the pointer; its first entry is STEP 1.
xdotool mousemove --window "$main" "$bx" "$by" click 1
sleep 1
xdotool mousemove --window "$main" $((bx + 40)) $((by + 12)) click 1

wait_windows "$caption" 2 >/dev/null
log=$work/d/Clarion11/qnlclariondrive.log
for _ in $(seq 300); do [ -s "$log" ] && break; sleep 0.1; done
[ -s "$log" ] || fail "STEP 1 wrote no report log into the root"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program ended with $rc after the termination request"

grep -q "ZOVHTTPS SETUP" "$log" || fail "the report log has no banner"
for window in ZOVHTTPSSetupMain DisplayOutPut; do
  for value in XPos YPos Width Height Maximize Minimize; do
    "$zovreg" query "HKCU\\software\\zov\\zovhttpssetup\\$window" /v "$value" >/dev/null ||
      fail "$window saved no $value"
  done
done
"$zovreg" query 'HKCU\software\zov\zovhttpssetup\ZOVHTTPSSetupMain' /v Width | grep -q 479 ||
  fail "the command menu saved a width other than its layout's"
"$zovreg" query 'HKCU\software\zov\zovhttpssetup\zovsnapdisk' /ve >/dev/null 2>&1 || true
echo "e2e: STEP 1 from the command menu: ok"
