#!/usr/bin/env bash
# The desktop program on Windows under Wine, medians of N runs (3 by default):
#   start:  from starting the program (wine) to its splash being painted, and to the command
#           menu's window being shown (the splash stays its 10 seconds in between);
#   exit:   from the command menu's window being gone (Close pressed in its toolbar) to the
#           program's last act (its "process ending" stamp, after every window, thread and COM
#           object of ours is gone) and to the process having ended (the wait of its parent
#           returns: that last part is Wine's own process teardown).
# The program writes the moments of its life to the file named by ZOV_BENCH_STAMPS (wall-clock
# microseconds in the third column); this script takes its own from bash's $EPOCHREALTIME.
# One Wine prefix serves every run; its wineserver stays up between runs, as on a desktop where
# Wine is already running. Runs under its own virtual screen (Xvfb).
set -uo pipefail
prog=${1:?usage: windows_start_exit.sh path/to/zovhttpssetup28.exe [path/to/zov_desktop_driver.exe]}
driver=${2:-$(dirname "$prog")/../../../tests/views_win32/zov_desktop_driver.exe}
[ -f "$driver" ] || { echo "windows_start_exit: no driver at $driver" >&2; exit 1; }
runs=${RUNS:-3}
for tool in wine Xvfb python3; do
  command -v $tool >/dev/null || { echo "windows_start_exit: $tool missing" >&2; exit 1; }
done
work=$(mktemp -d)
export WINEPREFIX=${ZOV_BENCH_WINEPREFIX:-$work/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
export ZOV_BENCH_STAMPS=$work/stamps
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
  wineserver -k 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1
wineboot -i >/dev/null 2>&1
if [ -z "${ZOV_BENCH_MANAGED:-}" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  wineserver -w
fi
drive() { wine "$driver" "$@" >"$work/driver.out" 2>&1 </dev/null; }
stamp() { [ -f "$ZOV_BENCH_STAMPS" ] || return 0; awk -v m="$1" '$0 ~ "^"m" " { print $NF }' "$ZOV_BENCH_STAMPS" | tail -1; }
wait_stamp() {
  for _ in $(seq 1 600); do
    [ -n "$(stamp "$1")" ] && return 0
    sleep 0.05
  done
  return 1
}
starts=() menus=() exits=()
for run in $(seq 1 "$runs"); do
  rm -f "$ZOV_BENCH_STAMPS"
  t0=$EPOCHREALTIME
  wine "$prog" >"$work/out" 2>"$work/err" &
  pid=$!
  wait_stamp "splash shown" || { echo "windows_start_exit: no splash" >&2; exit 1; }
  wait_stamp "menu shown" || { echo "windows_start_exit: no command menu" >&2; exit 1; }
  sleep 2
  drive press 'ZOVHTTPS SETUP [V28.24]' Close || { echo "windows_start_exit: no Close" >&2; exit 1; }
  wait "$pid"
  t_end=$EPOCHREALTIME
  python3 - "$t0" "$(stamp 'splash shown')" "$(stamp 'menu shown')" "$(stamp 'window gone')" \
    "$(stamp 'process ending')" "$t_end" >>"$work/figures" <<'PY'
import sys
t0, splash, menu, gone, last, end = sys.argv[1:]
t0, end = float(t0), float(end)
gone = float(gone) / 1e6 if gone else float("nan")
last = float(last) / 1e6 if last else float("nan")
print(float(splash) / 1e6 - t0, float(menu) / 1e6 - t0, last - gone, end - gone)
PY
done
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
med = lambda i: statistics.median(r[i] for r in rows)
print(f"runs: {len(rows)}")
print(f"start to splash painted:        {med(0):.2f} s")
print(f"start to command-menu window:   {med(1):.2f} s (the splash's own 10 s included)")
print(f"window gone to program's end:   {med(2):.2f} s")
print(f"window gone to process ended:   {med(3):.2f} s (Wine's process teardown included)")
PY
