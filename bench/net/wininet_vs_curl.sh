#!/usr/bin/env bash
# WinINet under Wine beside libcurl on Linux, in one run, on the same file from the same
# zovserve on 127.0.0.1: the internet port's own fetch program (bench/net/port_fetch.cpp) built
# twice, the WinINet adapter for Windows (MinGW-w64, run by wine) and the libcurl one for Linux,
# and the curl tool as the named reference. Each fetch is timed inside its process (Wine's start
# is shown apart). Both clients trust the server through the extra CA file, so the WinINet runs
# take the chain-engine road of that setting.
# BUILD names a Release build folder (default build/release); SIZE_MIB the file (default 64);
# RUNS the fetches of each client (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build/release}
SIZE_MIB=${SIZE_MIB:-64}
RUNS=${RUNS:-3}
# Without Wine or MinGW-w64 there is nothing to compare; that is no failure of the benchmarks.
command -v wine >/dev/null || { echo "wininet_vs_curl: skipped, wine is missing (scripts/bootstrap)"; exit 0; }
CXX_WIN=${CXX_WIN:-x86_64-w64-mingw32-g++-posix}
command -v "$CXX_WIN" >/dev/null || { echo "wininet_vs_curl: skipped, $CXX_WIN is missing"; exit 0; }
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOV_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target zovserve port_fetch -j2 >/dev/null
fi
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$CXX_WIN" -std=c++20 -O2 -Isrc bench/net/port_fetch.cpp src/platform/win32/internet/*.cpp \
  src/platform/utf8.cpp src/platform/http_head.cpp src/platform/body_reader.cpp -static -lwininet -lcrypt32 -o "$work/port_fetch.exe"
"$BUILD/tools/zovserve/zovserve" cert --out "$work/cert" >/dev/null
mkdir -p "$work/tree"
head -c $((SIZE_MIB << 20)) /dev/urandom >"$work/tree/big.html"
"$BUILD/tools/zovserve/zovserve" serve --root "$work/tree" --cert "$work/cert" \
  --listen 127.0.0.1:0 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's|.*listening on https://[^:]*:\([0-9]*\)/.*|\1|p' "$work/server.log")
url="https://localhost:$port/big.html"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine_ca="Z:$(printf '%s' "$work/cert/ca.pem" | tr / '\\')"
# The prefix is made once, outside the measures.
wine cmd /c exit >"$work/wine-init.log" 2>&1 || true

echo "== internet port throughput, ${SIZE_MIB} MiB over TLS from zovserve on 127.0.0.1 ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-32s %10s %10s\n' "client" "seconds" "MB/s"
for run in $(seq "$RUNS"); do
  read -r bytes seconds rate < <("$BUILD/bench/net/port_fetch" "$url" "$work/cert/ca.pem")
  printf '%-32s %10s %10s\n' "libcurl adapter (Linux) #$run" "$seconds" "$rate"
  start=$(date +%s.%N)
  wine "$work/port_fetch.exe" "$url" "$wine_ca" >"$work/wine.out" 2>&1 || { cat "$work/wine.out"; exit 1; }
  end=$(date +%s.%N)
  read -r bytes seconds rate < <(grep -E '^[0-9]+ ' "$work/wine.out")
  printf '%-32s %10s %10s   (process under wine: %.2f s)\n' "WinINet adapter (Wine) #$run" \
    "$seconds" "$rate" "$(echo "$end - $start" | bc)"
  [ "$bytes" = $((SIZE_MIB << 20)) ] || { echo "WinINet fetched $bytes bytes"; exit 1; }
  curl_out=$(curl -s -o /dev/null --cacert "$work/cert/ca.pem" -w '%{time_total} %{speed_download}' "$url")
  printf '%-32s %10s %10.1f\n' "curl tool #$run" "${curl_out% *}" "$(echo "${curl_out#* } / 1000000" | bc -l)"
done
