#!/bin/sh
# Runs a Windows test program under Wine beside the servers of zov_wininet_peer:
#   run_with_peer.sh PEER PROGRAM.exe [ARGS...]
# The peer serves from a temporary folder that the program finds through ZOV_WININET_PEER.
# Unless WINEPREFIX names one, the run gets a prefix of its own there, whose wineserver ends
# with the run. Wine's output goes to a file: its background processes keep pipes open.
set -u
peer=$1
shift
if [ ! -x "$peer" ]; then
  echo "skipped: no $peer (build the Linux tests first: make build-debug)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zov-wininet.XXXXXX") || exit 1
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$work/prefix
  own_prefix=1
fi
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
"$peer" "$work/peer" ${ZOV_PEER_ARGS:-} >"$work/peer.log" 2>&1 &
peer_pid=$!
cleanup() {
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  [ -n "$own_prefix" ] && wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
tries=0
while [ ! -f "$work/peer/peer.txt" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ] || ! kill -0 "$peer_pid" 2>/dev/null; then
    echo "the peer did not start:" >&2
    cat "$work/peer.log" >&2
    exit 1
  fi
  sleep 0.1
done
ZOV_WININET_PEER="Z:$(printf '%s' "$work/peer" | tr / '\\')" wine "$@" >"$work/out.txt" 2>&1
rc=$?
cat "$work/out.txt"
exit $rc
