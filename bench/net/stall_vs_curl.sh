#!/bin/bash
# A server that stops after its headers and 64 KiB, and one that trickles 1,100 bytes a second:
# the elapsed and CPU time of the client's transfer core (zov_net_bench, the setup's internet
# adapter with its default time-outs and rate floor) against curl's, each given at most
# LIMIT seconds (default 40). Waiting for a server should cost no CPU.
#   BUILD=build/release bench/net/stall_vs_curl.sh [LIMIT]
set -eu
BUILD=${BUILD:-build/release}
LIMIT=${1:-40}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$BUILD/tools/zovserve/zovserve" cert --out "$work/cert" >/dev/null
cat >"$work/server.py" <<'PY'
import socket, ssl, sys, threading, time
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1] + "/server.pem", sys.argv[1] + "/server.key")
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
def serve(conn):
    try:
        s = ctx.wrap_socket(conn, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(4096)
        mode = head.split(b" ")[1].split(b"/")[1]
        s.sendall(b"HTTP/1.1 200 OK\r\nServer: ZOVSERVE/28\r\nContent-Length: 1048576\r\n\r\n")
        if mode == b"stall":
            s.sendall(b"z" * 65536)
            time.sleep(3600)
        while True:
            s.sendall(b"z" * 1100)
            time.sleep(1)
    except Exception:
        pass
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
python3 "$work/server.py" "$work/cert" >"$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
export ZOV_REGISTRY_DIR="$work/registry" ZOV_DOSDEVICES="$work/dosdevices"
mkdir -p "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-14s %10s %10s  %s\n' server client elapsed_s cpu_s result
for mode in stall trickle; do
  url="https://localhost:$port/$mode/zovsetupc11_1.qzo"
  for client in zov_net_bench curl; do
    if [ "$client" = curl ]; then
      cmd=(curl -s --noproxy '*' --cacert "$work/cert/ca.pem" -o "$work/out" "$url")
    else
      cmd=("$BUILD/bench/net/zov_net_bench" --url "$url" --out "$work/out" --ca "$work/cert/ca.pem")
    fi
    /usr/bin/time -f '%e %U %S' -o "$work/time" timeout "$LIMIT" "${cmd[@]}" >/dev/null 2>"$work/err" &&
      result=ok || result="ended ($?): $(head -c 80 "$work/err" | tr '\n' ' ')"
    read -r elapsed user sys < <(tail -1 "$work/time") || true
    printf '%-8s %-14s %10s %10s  %s\n' "$mode" "$client" "$elapsed" \
      "$(echo "$user + $sys" | bc)" "$result"
  done
done
