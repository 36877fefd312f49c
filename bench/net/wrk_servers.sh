#!/usr/bin/env bash
# zovserve and nginx (with the configuration "zovserve nginx-config" writes) side by side, in one
# run on 127.0.0.1, the same tree and the same settings: wrk with 100 connections
#  1. requests per second for the version list,
#  2. MB/s for a 50 MiB container,
# and the error count of each (goal 0: no socket errors, no answer other than 200), with the CPU
# seconds each server used for it: on a shared machine the scheduler's share decides the raw
# figures (128 threads of zovserve against nginx's one worker per core), the work per CPU second
# does not.
# BUILD names a Release build folder (default build/release, configured and built here);
# DURATION the seconds of each wrk run (default 15).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build/release}
DURATION=${DURATION:-15}
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOV_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target zovserve -j2 >/dev/null
fi
ZOVSERVE=$BUILD/tools/zovserve/zovserve
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
command -v wrk >/dev/null || { echo "wrk_servers: wrk is missing (scripts/bootstrap)"; exit 1; }
[ -x "$NGINX" ] || { echo "wrk_servers: nginx is missing (scripts/bootstrap)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export ZOV_REGISTRY_DIR=$work/registry
mkdir -p "$ZOV_REGISTRY_DIR" "$work/tree/v28c11" "$work/tree/updatesc11new" "$work/nginx"
"$ZOVSERVE" cert --out "$work/cert" >/dev/null
printf '[DEFAULT]\r\nzovsetupc11_1=123456789\r\nzovsetupc11_2=0\r\nzovsetupc11_3=0\r\nzovsetupc11_4=0\r\nzovsetupc11_5=0\r\nzovsetupc11_6=0\r\nZOVVERSION=28A.00.00\r\n' \
  >"$work/tree/v28c11/zovversionc11.txt"
head -c $((50 * 1048576)) /dev/urandom >"$work/tree/updatesc11new/zovsetupc11_1.qzo"

"$ZOVSERVE" serve --root "$work/tree" --cert "$work/cert" --listen 127.0.0.1:0 >"$work/zovserve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$work/zovserve.log" 2>/dev/null && break; sleep 0.1; done
zbase=$(head -1 "$work/zovserve.log" | sed 's/^listening on //')

# nginx cannot pick a port itself: take one the system just handed out.
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
"$ZOVSERVE" nginx-config --root "$work/tree" --cert "$work/cert" --listen "127.0.0.1:$port" \
  --out "$work/nginx/nginx.conf" >/dev/null
user=()
[ "$(id -u)" -eq 0 ] && user=(-g 'daemon off; user root;') || user=(-g 'daemon off;')
"$NGINX" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" "${user[@]}" &
pids+=($!)
zpid=${pids[0]}
npid=${pids[1]}
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
nbase="https://127.0.0.1:$port/"

mask=90
constant=k7q2m9x4v1p8z
proof=$(python3 -c "import base64;print(base64.b64encode(bytes(c^$mask for c in b'$constant')).decode())")
lua=$work/proof.lua
cat >"$lua" <<LUA
wrk.headers["Zov-Request"] = "GSF\$"
wrk.headers["Check-Sum"] = "$mask"
wrk.headers["Authorization"] = "ZOV $proof"
wrk.headers["User-Agent"] = "ZOVARI 28A.00.00"
LUA

# CPU seconds (user and system) of a process and its children so far.
cpu() {
  python3 - "$1" <<'PY'
import os, sys
ticks = os.sysconf("SC_CLK_TCK")
def fields(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:  # a process of someone else that just ended
        return None
root = sys.argv[1]
total = 0
for p in os.listdir("/proc"):
    f = fields(p) if p.isdigit() else None
    if f and (p == root or f[1] == root):
        total += int(f[11]) + int(f[12])
print(total / ticks)
PY
}

# One wrk run against the server of pid $2: prints "requests/s MB/s errors cpu-seconds".
measure() {
  local url=$1 pid=$2 out=$work/wrk.$RANDOM.txt before after
  before=$(cpu "$pid")
  wrk -t2 -c100 -d"${DURATION}s" --timeout 60s -s "$lua" "$url" >"$out"
  after=$(cpu "$pid")
  python3 - "$out" "$before" "$after" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
cpu = float(sys.argv[3]) - float(sys.argv[2])
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", t)
scale = {"B": 1 / 1e6, "KB": 1024 / 1e6, "MB": 1048576 / 1e6, "GB": 1073741824 / 1e6}
mbs = float(m.group(1)) * scale[m.group(2)]
errors = 0
s = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", t)
if s:
    errors += sum(int(x) for x in s.groups())
n = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
if n:
    errors += int(n.group(1))
print(f"{rps:.0f} {mbs:.1f} {errors} {cpu:.1f}")
PY
}

echo "tree: version list and a 50 MiB container; wrk -t2 -c100 -d${DURATION}s on 127.0.0.1"
read -r z_list_rps _ z_list_err z_list_cpu <<<"$(measure "${zbase}v28c11/zovversionc11.txt" "$zpid")"
read -r n_list_rps _ n_list_err n_list_cpu <<<"$(measure "${nbase}v28c11/zovversionc11.txt" "$npid")"
read -r _ z_big_mbs z_big_err z_big_cpu <<<"$(measure "${zbase}updatesc11new/zovsetupc11_1.qzo" "$zpid")"
read -r _ n_big_mbs n_big_err n_big_cpu <<<"$(measure "${nbase}updatesc11new/zovsetupc11_1.qzo" "$npid")"
per() { python3 -c "print(round($1 * $DURATION / $2) if $2 > 0 else '-')"; }
printf '%-34s %12s %12s\n' "" "zovserve" "nginx"
printf '%-34s %12s %12s\n' "version list, requests/s" "$z_list_rps" "$n_list_rps"
printf '%-34s %12s %12s\n' "  requests per CPU second" "$(per "$z_list_rps" "$z_list_cpu")" "$(per "$n_list_rps" "$n_list_cpu")"
printf '%-34s %12s %12s\n' "  errors" "$z_list_err" "$n_list_err"
printf '%-34s %12s %12s\n' "50 MiB container, MB/s" "$z_big_mbs" "$n_big_mbs"
printf '%-34s %12s %12s\n' "  MB per CPU second" "$(per "$z_big_mbs" "$z_big_cpu")" "$(per "$n_big_mbs" "$n_big_cpu")"
printf '%-34s %12s %12s\n' "  errors" "$z_big_err" "$n_big_err"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$((z_list_err + n_list_err + z_big_err + n_big_err))" -eq 0 ] || { echo "wrk_servers: errors seen"; exit 1; }
