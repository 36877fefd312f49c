# Helpers of the Windows suite's shell tests, sourced by them: a work folder, programs under Wine
# with their output in files, and the Linux zovserve on loopback.
export WINEPREFIX=${ZOV_TEST_WINEPREFIX:?} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
server=
name=$(basename "$0" .sh)
fail() {
  echo "$name: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$work/install.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -40 "$f" >&2; }
  done
  exit 1
}
# Wine programs write to files, never to a pipe (its background processes keep pipes open).
win() {  # name, program, arguments...
  local out=$1
  shift
  local rc=0
  wine "$@" >"$work/$out.out" 2>"$work/$out.err" </dev/null || rc=$?
  return $rc
}
winpath() { echo "Z:${1//\//\\}"; }
# Serves TREE with the certificate in CERT; sets `server` and `port`.
serve() {  # tree, cert
  "$zovserve" serve --root "$1" --cert "$2" --listen 127.0.0.1:0 >"$work/server.log" 2>&1 &
  server=$!
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^listening on https:[^ ]*:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  fail "zovserve did not start"
}
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
}
