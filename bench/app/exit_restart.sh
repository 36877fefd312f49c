#!/usr/bin/env bash
# The desktop program's exit and restart, medians of N runs (5 by default):
#   exit:    from the command menu's window being gone (after SIGTERM; its fade-out comes first)
#            to the process having ended (the wait of its parent returns);
#   restart: from SIGUSR1 to the new process's splash being painted.
# The program writes the moments of its life to the file named by ZOV_BENCH_STAMPS (monotonic
# and wall-clock time, see src/platform/bench_stamp.h); this script takes its own moments from
# bash's $EPOCHREALTIME, so measuring starts no process. The X server's view is shown beside:
# xwininfo polls the menu window until the server no longer maps it ("unmapped").
# Run under a display: without one, the script starts itself under xvfb-run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=${1:-$here/../../build/release/src/app/zovhttpssetup28}
zovreg=${ZOVREG:-$(dirname "$prog")/../../tools/zovreg/zovreg}
runs=${RUNS:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$prog"
fi
[ -x "$prog" ] || { echo "exit_restart: no program at $prog" >&2; exit 1; }
[ -x "$zovreg" ] || { echo "exit_restart: no zovreg at $zovreg" >&2; exit 1; }
for tool in xdotool xwininfo python3; do
  command -v $tool >/dev/null || { echo "exit_restart: $tool missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices ZOV_SOFTWARE_RENDERING=1
export ZOV_BENCH_STAMPS=$work/stamps
mkdir -p "$HOME" "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c"
ln -s "$work/c" "$ZOV_DOSDEVICES/c:"

# The month's news page from a web server on 127.0.0.1, so the web engine has a page loaded
# when the program ends, as it has for a user.
mkdir -p "$work/site"
page=$(LC_ALL=C date +%B%Y | tr '[:upper:]' '[:lower:]').html
cat >"$work/site/$page" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>ZOV news</title>
<style>body { font-family: sans-serif; background: #f4f4f4; }
header { background: linear-gradient(90deg, #b71c1c, #e53935); color: white; padding: 18px; }</style>
</head><body><header><h1>ZOV toolkit news</h1></header>
<p>Run STEP 2 to see which of the six containers changed, then STEP 4 to fetch them.</p>
</body></html>
HTML
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)
"$zovreg" add 'HKCU\software\zov\zovhttpssetup\config' /v ServerUrl \
  /d "http://127.0.0.1:$port/" /f >/dev/null || { echo "exit_restart: zovreg failed" >&2; exit 1; }

splash='^About ZOVHTTPS SETUP$'
menu='^ZOVHTTPS SETUP \[V28\.24\]$'
fail() {
  echo "exit_restart: $*" >&2
  exit 1
}
# Seconds between two stamps in microseconds, three decimals.
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'; }
now_us() { echo "${EPOCHREALTIME/./}"; }
# The n-th (default first) stamp of a moment: its wall-clock time in microseconds, or its
# monotonic time in nanoseconds with `mono`.
stamp() {
  awk -v m="$1" -v n="${2:-1}" -v mono="${3:-}" '
    { t = $NF; o = $(NF - 1); NF -= 2; if ($0 == m && ++seen == n) { print (mono ? o : t); exit } }' \
    "$ZOV_BENCH_STAMPS"
}
count() { grep -c -x -- "$1 [0-9]* [0-9]*" "$ZOV_BENCH_STAMPS" 2>/dev/null || true; }
# Waits up to a minute until the moment has been stamped n times.
wait_stamp() {
  for _ in $(seq 6000); do
    [ "$(count "$1")" -ge "${2:-1}" ] && return 0
    sleep 0.01
  done
  return 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] }'; }

# Whether one of the windows is still mapped on the X server.
viewable() {
  local id
  for id in "$@"; do
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
  done
  return 1
}
# Starts the program (a child of this shell, so `wait` sees its end) up to its command menu;
# the splash is clicked away. Sets pid and menuids.
start_to_menu() {
  : >"$ZOV_BENCH_STAMPS"
  "$prog" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_stamp "splash shown" || fail "the program never showed its splash"
  for _ in $(seq 300); do
    [ "$(count "menu shown")" -ge 1 ] && break
    for id in $(xdotool search --onlyvisible --name "$splash" 2>/dev/null); do
      xdotool mousemove --window "$id" 40 40 click 1 2>/dev/null || true
    done
    sleep 0.2
  done
  wait_stamp "menu shown" || fail "the program never showed its menu"
  wait_stamp "page loaded" || fail "the news page never loaded"
  sleep 0.5 # the page is drawn
  menuids=$(xdotool search --onlyvisible --name "$menu" 2>/dev/null)
}

exits=() restarts=() unmapped=() inside=() details=()
for run in $(seq "$runs"); do
  start_to_menu
  kill -TERM "$pid"
  asked=$(now_us)
  unmap=
  # The X server's view: the menu window stops being viewable.
  # shellcheck disable=SC2086
  if [ -n "$menuids" ] && viewable $menuids; then
    while kill -0 "$pid" 2>/dev/null; do
      viewable $menuids || { unmap=$(now_us); break; }
      sleep 0.005
    done
  fi
  wait "$pid" 2>/dev/null
  ended=$(now_us)
  [ -n "$unmap" ] || unmap=$ended
  gone=$(stamp "window gone") || true
  [ -n "$gone" ] || fail "no stamp of the menu window closing"
  exits+=("$(secs "$gone" "$ended")")
  unmapped+=("$(secs "$gone" "$unmap")")
  # Inside the program, on the monotonic clock: window gone to the last moment it stamps.
  inside+=("$(secs "$(($(stamp "window gone" 1 mono) / 1000))" \
    "$(($(stamp "process ending" 1 mono) / 1000))")")
  detail="close asked to window gone $(secs "$asked" "$gone") s;"
  prev=$gone
  for m in "window loop left" "program released" "application released" "process ending"; do
    t=$(stamp "$m") || true
    [ -n "$t" ] || continue
    detail+=" $m +$(secs "$prev" "$t")"
    prev=$t
  done
  details+=("$detail")

  start_to_menu
  old=$pid
  kill -USR1 "$old"
  asked=$(now_us)
  wait "$old" 2>/dev/null
  old_ended=$(now_us)
  wait_stamp "splash shown" 2 || fail "no new splash after the restart"
  shown=$(stamp "splash shown" 2)
  restarts+=("$(secs "$asked" "$shown")")
  newpid=$(awk '$1 == "process" && $3 == "started" { p = $2 } END { print p }' "$ZOV_BENCH_STAMPS")
  started=$(awk -v p="$newpid" '$1 == "process" && $2 == p { print $NF }' "$ZOV_BENCH_STAMPS")
  ready=$(stamp "application ready" 2)
  details[-1]+="; restart: old process gone +$(secs "$asked" "$old_ended"), new started +$(secs "$asked" "$started"), application ready +$(secs "$started" "$ready"), splash painted +$(secs "$ready" "$shown")"
  [ -n "$newpid" ] && kill -TERM "$newpid" 2>/dev/null
  while [ -n "$newpid" ] && kill -0 "$newpid" 2>/dev/null; do sleep 0.05; done
  echo "run $run: exit ${exits[-1]} s after the window went (X server unmapped it at +${unmapped[-1]} s, program's own stamps ${inside[-1]} s), restart to splash ${restarts[-1]} s"
  echo "  ${details[-1]}"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'exit after window gone: median %s s (program stamps %s s); restart to splash: median %s s (%s runs, load %s, %s cores)\n' \
  "$(printf '%s\n' "${exits[@]}" | median)" "$(printf '%s\n' "${inside[@]}" | median)" \
  "$(printf '%s\n' "${restarts[@]}" | median)" "$runs" "$load" "$(nproc)"
