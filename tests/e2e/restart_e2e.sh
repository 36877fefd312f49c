#!/usr/bin/env bash
# The real program on a virtual display: SIGUSR1 asks it to restart. The running process ends
# at once with exit code 0 and a new one of the same program opens its windows; that one is then
# closed with SIGTERM.
set -euo pipefail
prog=$1

work=$(mktemp -d)
pid=
newpid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$newpid" ]; then kill "$newpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

private_prefix "$work"

# The process id of the newest visible window with the name, once one is there.
window_pid() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ]; then
      xdotool getwindowpid "$id" 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  fail "window '$1' never appeared"
}

"$prog" &
pid=$!
[ "$(window_pid '^About ZOVHTTPS SETUP$')" = "$pid" ] || fail "the splash is not the program's"

kill -USR1 "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the restarted program ended with $rc"

newpid=$(window_pid '^About ZOVHTTPS SETUP$')
[ -n "$newpid" ] || fail "no new program"
[ "$(readlink "/proc/$newpid/exe")" = "$(readlink -f "$prog")" ] || fail "another program started"
kill -TERM "$newpid"
for _ in $(seq 300); do kill -0 "$newpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$newpid" 2>/dev/null && fail "the new program did not end on SIGTERM"
newpid=
echo "e2e: restart on SIGUSR1: ok"
