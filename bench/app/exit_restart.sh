#!/usr/bin/env bash
# The desktop program's exit and restart, seen through the X server like a user sees them.
#   exit:    from the command menu vanishing (after SIGTERM; its fade-out comes first) to the
#            process being gone;
#   restart: from SIGUSR1 to the new process's splash being visible.
# Medians of N runs (5 by default). Run under a display: without one, the script starts itself
# under xvfb-run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=${1:-$here/../../build/release/src/app/zovhttpssetup28}
runs=${RUNS:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$prog"
fi
[ -x "$prog" ] || { echo "exit_restart: no program at $prog" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "exit_restart: xdotool missing" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices ZOV_SOFTWARE_RENDERING=1
mkdir -p "$HOME" "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c"
ln -s "$work/c" "$ZOV_DOSDEVICES/c:"

splash='^About ZOVHTTPS SETUP$'
menu='^ZOVHTTPS SETUP \[V28\.24\]$'
now() { date +%s.%N; }
# The id of the newest visible window with the name and, when given, of that process; waits up
# to a minute.
wait_window() {
  local name=$1 owner=${2:-} id
  for _ in $(seq 3000); do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null | tac); do
      if [ -z "$owner" ] || [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$owner" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.02
  done
  return 1
}
# Waits until no visible window of that process bears the name.
wait_gone() {
  local name=$1 owner=$2 id seen
  for _ in $(seq 3000); do
    seen=
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$owner" ] && seen=1
    done
    [ -z "$seen" ] && return 0
    sleep 0.005
  done
  return 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] }'; }
# The program up to its command menu (the splash is clicked away).
start_to_menu() {
  "$prog" >/dev/null 2>&1 &
  local pid=$! id
  pids+=("$pid")
  wait_window "$splash" "$pid" >/dev/null || return 1
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$splash" 2>/dev/null | tail -1)
    [ -n "$id" ] || break
    xdotool mousemove --window "$id" 40 40 click 1 2>/dev/null || true
    sleep 0.2
  done
  wait_window "$menu" "$pid" >/dev/null || return 1
  sleep 1 # the fade-in and the web view settle
  echo "$pid"
}

exits=()
restarts=()
for run in $(seq "$runs"); do
  pid=$(start_to_menu) || { echo "exit_restart: the program never showed its menu" >&2; exit 1; }
  kill -TERM "$pid"
  wait_gone "$menu" "$pid" || { echo "exit_restart: the menu never closed" >&2; exit 1; }
  gone=$(now)
  while kill -0 "$pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
    sleep 0.005
  done
  ended=$(now)
  wait "$pid" 2>/dev/null
  exits+=("$(echo "$ended - $gone" | bc)")

  pid=$(start_to_menu) || { echo "exit_restart: the program never showed its menu" >&2; exit 1; }
  asked=$(now)
  kill -USR1 "$pid"
  wait "$pid" 2>/dev/null
  newid=
  for _ in $(seq 3000); do
    for id in $(xdotool search --onlyvisible --name "$splash" 2>/dev/null); do
      owner=$(xdotool getwindowpid "$id" 2>/dev/null)
      [ -n "$owner" ] && [ "$owner" != "$pid" ] && newid=$owner && break 2
    done
    sleep 0.005
  done
  shown=$(now)
  [ -n "$newid" ] || { echo "exit_restart: no new splash after the restart" >&2; exit 1; }
  restarts+=("$(echo "$shown - $asked" | bc)")
  kill -TERM "$newid"
  while kill -0 "$newid" 2>/dev/null; do sleep 0.05; done
  echo "run $run: exit ${exits[-1]} s after the window closed, restart to splash ${restarts[-1]} s"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'exit after window closed: median %s s; restart to splash: median %s s (%s runs, load %s, %s cores)\n' \
  "$(printf '%s\n' "${exits[@]}" | median)" "$(printf '%s\n' "${restarts[@]}" | median)" \
  "$runs" "$load" "$(nproc)"
