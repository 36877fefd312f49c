#!/usr/bin/env bash
# A whole unattended road (zovsetup road c11: STEP 1, 2, 4 and 5) against zovserve on 127.0.0.1,
# side by side in one run with the same bytes fetched by curl and unpacked by unzip:
#  - a toolkit of FILES files and MIB MiB (default 2,000 files, 200 MiB of text), published as six
#    containers; the same files of each container also as a zip file (zip -6) on the same server;
#  - the road into an empty IDE root, against curl fetching the six zip files one after the other
#    and unzip unpacking each into an empty folder; median of ROUNDS (default 5) each;
#  - the ratio road / (curl + unzip): below 1 the road is faster.
# BUILD names a Release build folder (default build/release, configured and built here).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
BUILD=${BUILD:-build/release}
FILES=${FILES:-2000}
MIB=${MIB:-200}
ROUNDS=${ROUNDS:-5}
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target zovserve zovsetup zovreg qzo -j2 >/dev/null
fi
# Absolute: the road runs from the demo's working folder.
BUILD=$(cd "$BUILD" && pwd)
ZOVSERVE=$BUILD/tools/zovserve/zovserve
ZOVSETUP=$(realpath "$BUILD/src/app/console/zovsetup")
ZOVREG=$BUILD/tools/zovreg/zovreg
QZO=$BUILD/tools/qzo/qzo
for t in curl unzip zip; do
  command -v $t >/dev/null || { echo "bench-road: $t is missing (apt-get install $t)"; exit 1; }
done

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices
mkdir -p "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c" "$work/d/clarion11"
ln -s "$work/c" "$ZOV_DOSDEVICES/c:"
ln -s "$work/d" "$ZOV_DOSDEVICES/d:"

echo "bench-road: making a toolkit of $FILES files, $MIB MiB"
"$root/scripts/demo-toolkit" "$work/toolkit" --files "$FILES" --bytes $((MIB * 1048576))
"$ZOVSERVE" publish --release c11 --from "$work/toolkit" --out "$work/tree" >/dev/null
"$ZOVSERVE" cert --out "$work/cert" >/dev/null

# The same files of each container as a zip file beside the containers.
mkdir -p "$work/tree/zips"
for n in 1 2 3 4 5 6; do
  "$QZO" list "$work/tree/updatesc11new/zovsetupc11_$n.qzo" |
    awk 'NR > 1 && $NF ~ /^\\/ { p = substr($NF, 2); gsub(/\\/, "/", p); print p }' >"$work/list$n"
  (cd "$work/toolkit" && zip -q -6 -X "$work/tree/zips/zovsetupc11_$n.zip" -@ <"$work/list$n")
done
containers=$(du -cb "$work"/tree/updatesc11new/*.qzo | tail -1 | cut -f1)
zips=$(du -cb "$work"/tree/zips/*.zip | tail -1 | cut -f1)
echo "bench-road: six containers $((containers / 1048576)) MiB, six zip files $((zips / 1048576)) MiB"

"$ZOVSERVE" serve --root "$work/tree" --cert "$work/cert" --listen 127.0.0.1:0 >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/server.log" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$work/server.log" | head -1)
[ -n "$base" ] || { echo "bench-road: the server did not start"; cat "$work/server.log"; exit 1; }
config='HKCU\software\zov\zovhttpssetup\config'
"$ZOVREG" add "$config" /v ServerUrl /d "$base" /f >/dev/null
"$ZOVREG" add "$config" /v ExtraCaFile /d "$work/cert/ca.pem" /f >/dev/null
"$ZOVREG" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'd:\clarion11\' /f >/dev/null

# The proof the client sends, from the built-in settings (mask 90 and the client constant).
mask=90
constant=k7q2m9x4v1p8z
proof=$(python3 -c "import base64;print(base64.b64encode(bytes(c^$mask for c in b'$constant')).decode())")
headers=(-H 'Zov-Request: GSF$' -H "Check-Sum: $mask" -H "Authorization: ZOV $proof" -A 'ZOVARI 28A.00.00')

now() { date +%s.%N; }
road_times=()
peer_times=()
for round in $(seq "$ROUNDS"); do
  rm -rf "$work/d/clarion11" && mkdir -p "$work/d/clarion11"
  t0=$(now)
  # No Windows runner: the batches the finishing starts must not run during the measurement.
  if ! (cd "$work/c" && env PATH="$work/nobin" "$ZOVSETUP" road c11 --yes >"$work/road.out" 2>&1); then
    echo "bench-road: the road failed"; tail -20 "$work/road.out"; exit 1
  fi
  t1=$(now)
  rm -rf "$work/peer" && mkdir -p "$work/peer"
  t2=$(now)
  for n in 1 2 3 4 5 6; do
    curl -s -f --cacert "$work/cert/ca.pem" "${headers[@]}" -o "$work/peer/c$n.zip" "${base}zips/zovsetupc11_$n.zip"
    unzip -q -o "$work/peer/c$n.zip" -d "$work/peer/tree"
  done
  t3=$(now)
  road=$(python3 -c "print(round($t1 - $t0, 2))")
  peer=$(python3 -c "print(round($t3 - $t2, 2))")
  echo "round $round: road $road s, curl + unzip $peer s"
  road_times+=("$road")
  peer_times+=("$peer")
done
# Both put the same files in place.
for f in $(cd "$work/toolkit" && find . -type f | head -50); do
  cmp -s "$work/toolkit/$f" "$work/d/clarion11/$f" || { echo "bench-road: road file $f differs"; exit 1; }
  cmp -s "$work/toolkit/$f" "$work/peer/tree/$f" || { echo "bench-road: unzip file $f differs"; exit 1; }
done
median() { python3 -c "import statistics, sys; print(round(statistics.median(map(float, sys.argv[1:])), 2))" "$@"; }
road_best=$(median "${road_times[@]}")
peer_best=$(median "${peer_times[@]}")
installed=$(cd "$work/d/clarion11" && find . -type f -path './template/*' -o -type f -path './libsrc/*' | wc -l)
ratio=$(python3 -c "print(round($road_best / $peer_best, 2))")
mib=$(python3 -c "print(round($containers / 1048576 / $road_best, 1))")
echo "road: $FILES files, $MIB MiB: road $road_best s ($mib MiB/s of containers), curl + unzip $peer_best s, ratio $ratio (below 1: the road is faster)"
echo "road: $installed template and class files in place"
echo "road: load average at the end $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
