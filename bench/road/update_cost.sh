#!/usr/bin/env bash
# What an update costs: a toolkit of FILES files and MIB MiB (default 2,000 files, 200 MiB) is
# installed with "zovsetup road c11", then republished with (a) one file changed, (b) 1 % of the
# files changed, (c) every file changed, and the road run again against zovserve and against
# nginx (the configuration "zovserve nginx-config" writes), once as it is (changed containers
# rebuilt from the previous copies and ranges) and once with the maps taken away (changed
# containers fetched whole, as before the maps). Printed per case: bytes fetched (ranges plus
# maps, or whole containers) and the road's time; the containers on disk afterwards must be
# byte-identical to the published ones.
# BUILD names a Release build folder (default build/release, configured and built here).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
BUILD=${BUILD:-build/release}
FILES=${FILES:-2000}
MIB=${MIB:-200}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target zovserve zovsetup zovreg -j2 >/dev/null
fi
BUILD=$(cd "$BUILD" && pwd)
ZOVSERVE=$BUILD/tools/zovserve/zovserve
ZOVSETUP=$(realpath "$BUILD/src/app/console/zovsetup")
ZOVREG=$BUILD/tools/zovreg/zovreg
have_nginx=1
[ -x "$NGINX" ] || { echo "bench-update: nginx is missing, zovserve only"; have_nginx=0; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ -n "${KEEP:-}" ]; then echo "bench-update: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices
mkdir -p "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c" "$work/d/clarion11" "$work/nobin"
ln -s "$work/c" "$ZOV_DOSDEVICES/c:"
ln -s "$work/d" "$ZOV_DOSDEVICES/d:"
"$ZOVSERVE" cert --out "$work/cert" >/dev/null
config='HKCU\software\zov\zovhttpssetup\config'
"$ZOVREG" add "$config" /v ExtraCaFile /d "$work/cert/ca.pem" /f >/dev/null
"$ZOVREG" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'd:\clarion11\' /f >/dev/null

echo "bench-update: making a toolkit of $FILES files, $MIB MiB"
"$root/scripts/demo-toolkit" "$work/toolkit" --files "$FILES" --bytes $((MIB * 1048576))
"$ZOVSERVE" publish --release c11 --from "$work/toolkit" --out "$work/v1" --version 28A.00.01 >/dev/null

# Changed copies of the toolkit: the bytes of each chosen file turned by one place (same size,
# same kind of text), spread evenly over the sorted list.
change() { # COUNT OUT
  rm -rf "$2" && cp -a "$work/toolkit" "$2"
  python3 - "$2" "$1" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
step = max(1, len(files) // count)
for path in files[::step][:count]:
    data = open(path, "rb").read()
    st = os.stat(path)
    open(path, "wb").write(data[1:] + data[:1])
    os.utime(path, (st.st_atime, st.st_mtime + 86400))
PY
}
one=1
pct=$((FILES / 100))
change $one "$work/t_one" && "$ZOVSERVE" publish --release c11 --from "$work/t_one" --out "$work/v_one" --version 28A.00.02 >/dev/null
change $pct "$work/t_pct" && "$ZOVSERVE" publish --release c11 --from "$work/t_pct" --out "$work/v_pct" --version 28A.00.02 >/dev/null
change "$FILES" "$work/t_all" && "$ZOVSERVE" publish --release c11 --from "$work/t_all" --out "$work/v_all" --version 28A.00.02 >/dev/null
# The same trees without maps: the whole containers, as before.
for v in one pct all; do
  cp -al "$work/v_$v" "$work/w_$v"
  rm -f "$work/w_$v"/updatesc11new/*.map
done

# One server of each kind over one folder; the tree served is hard-linked into it.
mkdir -p "$work/current"
"$ZOVSERVE" serve --root "$work/current" --cert "$work/cert" --listen 127.0.0.1:0 >"$work/zovserve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$work/zovserve.log" 2>/dev/null && break; sleep 0.1; done
zbase=$(sed -n 's/^listening on //p' "$work/zovserve.log" | head -1)
[ -n "$zbase" ] || { echo "bench-update: zovserve did not start"; exit 1; }
nbase=
if [ $have_nginx = 1 ]; then
  mkdir -p "$work/nginx"
  port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
  "$ZOVSERVE" nginx-config --root "$work/current" --cert "$work/cert" --listen "127.0.0.1:$port" \
    --out "$work/nginx/nginx.conf" >/dev/null
  user=()
  [ "$(id -u)" -eq 0 ] && user=(-g 'daemon off; user root;') || user=(-g 'daemon off;')
  "$NGINX" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" "${user[@]}" &
  pids+=($!)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  nbase="https://127.0.0.1:$port/"
fi
serve() { find "$work/current" -mindepth 1 -delete; cp -al "$1/." "$work/current/"; }
road() { # BASE
  "$ZOVREG" add "$config" /v ServerUrl /d "$1" /f >/dev/null
  (cd "$work/c" && env PATH="$work/nobin:/usr/bin:/bin" "$ZOVSETUP" road c11 --yes >"$work/road.out" 2>&1) ||
    { echo "bench-update: the road failed"; tail -20 "$work/road.out"; exit 1; }
}

# The installed first version, kept to start every case from.
serve "$work/v1"
road "$zbase"
cp -a "$work/d" "$work/d.v1"
cp -a "$ZOV_REGISTRY_DIR" "$work/registry.v1"
total=$(du -cb "$work"/v1/updatesc11new/*.qzo | tail -1 | cut -f1)
echo "bench-update: six containers $((total / 1048576)) MiB"

now() { date +%s.%N; }
printf '%-22s %-9s %14s %9s %14s %9s %8s\n' case server "rebuilt bytes" "time s" "whole bytes" "time s" share
for v in one pct all; do
  case $v in one) what="(a) 1 file";; pct) what="(b) $pct files (1 %)";; all) what="(c) $FILES files";; esac
  # What the whole fetch costs: the containers that differ.
  whole=0
  for n in 1 2 3 4 5 6; do
    f=updatesc11new/zovsetupc11_$n.qzo
    cmp -s "$work/v1/$f" "$work/v_$v/$f" || whole=$((whole + $(stat -c %s "$work/v_$v/$f")))
  done
  for server in zovserve nginx; do
    base=$zbase
    [ $server = nginx ] && base=$nbase
    [ -n "$base" ] || continue
    results=()
    for mode in v w; do
      rm -rf "$work/d" "$ZOV_REGISTRY_DIR"
      cp -a "$work/d.v1" "$work/d"
      cp -a "$work/registry.v1" "$ZOV_REGISTRY_DIR"
      serve "$work/${mode}_$v"
      t0=$(now)
      road "$base"
      t1=$(now)
      for n in 1 2 3 4 5 6; do
        cmp -s "$work/v_$v/updatesc11new/zovsetupc11_$n.qzo" "$work/d/clarion11/accessory/qnl/zovsetupc11_$n.qzo" ||
          { echo "bench-update: container $n differs from the published one ($v, $server, $mode)"; tail -30 "$work/road.out"; exit 1; }
      done
      if [ $mode = v ]; then
        # Ranges and maps of the rebuilt containers, whole containers of those given up.
        bytes=$(python3 - "$work/road.out" "$work/v_$v/updatesc11new" <<'PY'
import os, re, sys
total = 0
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"(zovsetupc11_\d\.qzo) rebuilt from the previous copy: .* (\d+) of \d+ bytes fetched .* map (\d+) bytes", line)
    if m:
        total += int(m.group(2)) + int(m.group(3))
        continue
    m = re.search(r"(zovsetupc11_\d\.qzo) fetched whole: .*?(?:\(map (\d+) bytes\))?$", line.rstrip())
    if m:
        total += os.path.getsize(os.path.join(sys.argv[2], m.group(1))) + int(m.group(2) or 0)
print(total)
PY
)
      else
        bytes=$whole
      fi
      results+=("$bytes" "$(python3 -c "print(round($t1 - $t0, 2))")")
    done
    share=$(python3 -c "print(f'{100 * ${results[0]} / max(1, ${results[2]}):.1f} %')")
    printf '%-22s %-9s %14s %9s %14s %9s %8s\n' "$what" $server "${results[0]}" "${results[1]}" "${results[2]}" "${results[3]}" "$share"
  done
done
grep -h "rebuilt from\|fetched whole" "$work/road.out" | head -3 | sed 's/^/bench-update: last road: /'
echo "bench-update: toolkit $total bytes in six containers; load average at the end $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
