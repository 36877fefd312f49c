#!/usr/bin/env bash
# zovsetup.exe road under Wine, from one toolkit version to the next, ended part way at a spread
# of instants: stopped at a change (ZOV_TEST_STOP_AT_CHANGE, the program ends at once as a killed
# one does) at points spread over its downloads, unpacking, commit and finishing, and killed from
# outside (SIGKILL to the Wine process) at timed instants. After each, the next start
# (`zovsetup.exe check`) leaves the root, the Start menu and the registry exactly as before the
# road or exactly as after it, files byte for byte, with no journal left; a last STEP 4 then
# completes the new toolkit.
# Usage: killed_road_windows.sh ZOVSETUP.exe ZOVREG.exe REG_SNAPSHOT.exe ZOVSERVE [STOPS [KILLS]]
set -euo pipefail
zovsetup=$1 zovreg=$2 snapshot=$3 zovserve=$4 stops=${5:-10} kills=${6:-2}
if [ ! -x "$zovserve" ]; then
  echo "killed_road_windows: no Linux zovserve at $zovserve (make build-debug): skipped"
  exit 77
fi
. "$(dirname "$0")/wine_lib.sh"
root_host=$WINEPREFIX/drive_c/zovkill/clarion11
menu_host="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
desk_host=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -name Desktop ! -path '*/Public/*' | head -1)
cleanup() {
  stop_server
  [ -n "${ZOV_KEEP_WORK:-}" ] || rm -rf "$work" "$WINEPREFIX/drive_c/zovkill"
}
trap cleanup EXIT

keys=('HKCU\Software\root' 'HKCU\Software\SoftVelocity' 'HKCU\Software\zov'
  'HKCU\Software\ZOVToolsAll' 'HKCU\Environment' 'HKLM\SOFTWARE\root'
  'HKLM\SOFTWARE\SoftVelocity' 'HKLM\SOFTWARE\zov' 'HKLM\SOFTWARE\ZOVToolsAll'
  'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment')

# What a user sees: every file of the root and the shortcuts of the Start menu and the desktop
# with their content, and the registry's keys of the toolkit and the search path. Not our state
# folder, nor the downloaded containers: the download runs ahead of the install and keeps the
# copies it replaces, and the update check tells which ones the toolkit on disk came from.
state() {  # name
  (
    cd "$root_host" &&
      find . -path ./.zovsetup -prune -o -path './accessory/qnl/zovsetupc11_*.qzo*' -prune -o \
        -type f -print0 | sort -z | xargs -0 -r sha1sum
    cd "$root_host" && find . -path ./.zovsetup -prune -o -type d -print | sort
    # A shortcut holds its target's times (header bytes 28 to 51); a file unpacked again has
    # other times, not other bytes.
    for folder in "$menu_host" "$desk_host"; do
      cd "$folder/" && find . -type f -iname '*.lnk' -print | sort | while read -r f; do
        echo "$({ head -c 28 "$f"; head -c 24 /dev/zero; tail -c +53 "$f"; } | sha1sum | cut -c1-40)  $f"
      done
    done
  ) >"$work/$1.files"
  win "$1.reg" "$snapshot" dump "${keys[@]}" || fail "the registry could not be read"
  # The extraction window remembers its last container as it goes, as the desktop one does.
  tr -d '\r' <"$work/$1.reg.out" | grep -v '^value zovhttpssetup\\DEFAULT|' >"$work/$1.reg"
}
same() { cmp -s "$work/$1.files" "$work/$2.files" && cmp -s "$work/$1.reg" "$work/$2.reg"; }
restore_before() {
  rm -rf "$root_host" "$menu_host"
  cp -a "$work/before.root" "$root_host"
  # Into the folder, not below it: a Wine program started meanwhile (other tests of the suite
  # run beside this one) may have made the Start menu's folder again.
  mkdir -p "$menu_host"
  cp -a "$work/before.menu/." "$menu_host/"
  find "$desk_host/" -maxdepth 1 -iname '*.lnk' -delete
  cp -a "$work/before.desk/." "$desk_host/"
  win restore "$snapshot" restore "$(winpath "$work/before.reg")" || fail "the registry was not restored"
}

# Two versions of a small toolkit in which every file changes.
make_toolkit() {  # mark
  local src=$work/toolkit
  rm -rf "$src"
  mkdir -p "$src"/{accessory/bin,libsrc,template,images,docs,qnlapps}
  printf 'read me %s\r\n' "$1" >"$src/readme.txt"
  printf 'editor %s' "$1" >"$src/accessory/bin/zovsnapedit.exe"
  { printf '%s' "$1"; head -c 30000 /dev/zero | tr '\0' 'i'; } >"$src/libsrc/qnl.inc"
  printf '#TEMPLATE %s\r\n' "$1" >"$src/template/qnl.tpl"
  printf 'bmp %s' "$1" >"$src/images/logo.bmp"
  printf 'guide %s\r\n' "$1" >"$src/docs/guide.txt"
  printf 'app %s' "$1" >"$src/qnlapps/one.app"
}
publish() {  # version
  "$zovserve" publish --release c11 --from "$work/toolkit" --out "$work/tree" --version "$1" \
    >/dev/null
}

make_toolkit old
"$zovserve" cert --out "$work/cert" >/dev/null
publish 28A.00.09
serve "$work/tree" "$work/cert"

rm -rf "$WINEPREFIX/drive_c/zovkill"
mkdir -p "$menu_host"
cfg='HKCU\software\zov\zovhttpssetup\config'
for k in 'HKCU\Software\ZOVToolsAll' 'HKLM\Software\ZOVToolsAll' 'HKCU\Software\zov' \
  'HKCU\Software\SoftVelocity' 'HKCU\Software\root' 'HKLM\Software\root' 'HKLM\Software\zov'; do
  win clear "$zovreg" delete "$k" /f || true
done
win reg1 "$zovreg" add 'HKLM\SOFTWARE\SoftVelocity\Clarion11' /v root /d 'C:\zovkill\clarion11' /f ||
  fail "zovreg.exe add"
win reg2 "$zovreg" add "$cfg" /v ServerUrl /d "https://localhost:$port/" /f || fail "ServerUrl"
win reg3 "$zovreg" add "$cfg" /v ExtraCaFile /d "$(winpath "$work/cert/ca.pem")" /f ||
  fail "ExtraCaFile"

# The old toolkit, installed whole; then the new one is published.
win first "$zovsetup" road c11 --yes || fail "the first road ended with $?"
# The road's first step (the IDE root's pointing) writes the template INI and its log in a root
# that exists; it stands outside the install and is the same on every road. A second road of the
# same version makes that part of the state before.
win again "$zovsetup" road c11 --yes || fail "the second road ended with $?"
make_toolkit new
publish 28A.00.10
# The next start after an interruption is an update check; it is part of both states.
# The check ends with 6 while updates wait, 0 when the toolkit is current.
rc=0
win check "$zovsetup" check c11 || rc=$?
[ "$rc" = 6 ] || fail "check before the road ended with $rc, not 6 (updates waiting)"
cp -a "$root_host" "$work/before.root"
cp -a "$menu_host" "$work/before.menu"
mkdir -p "$work/before.desk"
find "$desk_host/" -maxdepth 1 -iname '*.lnk' -exec cp -a {} "$work/before.desk/" \;
state before

# An uninterrupted road gives the state after, its length in changes and in time.
log=$work/whole.log
t0=$(date +%s%N)
win whole "$zovsetup" road c11 --yes --log "$(winpath "$log")" || fail "the whole road ended with $?"
t1=$(date +%s%N)
win check "$zovsetup" check c11 || fail "check after the whole road ended with $?"
state after
grep -q 'read me new' "$root_host/readme.txt" || fail "the whole road did not install the new toolkit"
same before after && fail "the road changed nothing"
# Every change of the road is one line of its install log, and a few more lines say how it goes.
changes=$(wc -l <"$log")
road_ms=$(((t1 - t0) / 1000000))

seen_before=0 seen_after=0 recovered=0
settle() {  # what; the next start, and the state it leaves
  local what=$1
  local unfinished=0
  [ -e "$root_host/.zovsetup/journal" ] || [ -e "$root_host/.zovsetup/commit" ] && unfinished=1
  local rc=0
  win next "$zovsetup" check c11 || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 6 ] || fail "$what: the next start ended with $rc"
  [ ! -e "$root_host/.zovsetup/journal" ] && [ ! -e "$root_host/.zovsetup/commit" ] ||
    fail "$what: a journal is left after the next start"
  state now
  if same now before; then
    seen_before=$((seen_before + 1))
    grep -q 'Number of Containers Requiring Update = (6)' "$work/next.out" ||
      fail "$what: the old toolkit is back, but the update check does not name every container"
  elif same now after; then
    seen_after=$((seen_after + 1))
    grep -q 'Number of Containers Requiring Update = (0)' "$work/next.out" ||
      fail "$what: the new toolkit is in place, but the update check names containers"
  else
    echo "--- files, before / now / after" >&2
    diff "$work/before.files" "$work/now.files" >&2 || true
    diff "$work/after.files" "$work/now.files" >&2 || true
    echo "--- registry, before / now / after" >&2
    diff "$work/before.reg" "$work/now.reg" >&2 || true
    diff "$work/after.reg" "$work/now.reg" >&2 || true
    fail "$what: the root and the registry are neither as before the road nor as after it"
  fi
  if [ "$unfinished" = 1 ]; then
    recovered=$((recovered + 1))
    grep -Eq 'Finished the interrupted install|Undid the interrupted install' \
      "$work/next.out" "$work/next.err" || fail "$what: the next start did not say what it settled"
  fi
}

# Stopped at changes spread over the whole road.
for i in $(seq 0 $((stops - 1))); do
  at=$((changes * (2 * i + 1) / (2 * stops)))
  restore_before
  rc=0
  ZOV_TEST_STOP_AT_CHANGE=$at win stopped "$zovsetup" road c11 --yes || rc=$?
  [ "$rc" -eq 99 ] || [ "$rc" -eq 0 ] || fail "stopped at change $at: the road ended with $rc"
  settle "stopped at change $at of about $changes"
done

# Killed from outside at timed instants (the Wine process is the program's own).
for i in $(seq 1 "$kills"); do
  delay_ms=$((road_ms * (2 * i - 1) / (2 * kills)))
  restore_before
  wine "$zovsetup" road c11 --yes >"$work/killed.out" 2>"$work/killed.err" </dev/null &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  settle "killed after $delay_ms ms of about $road_ms"
done

[ "$seen_before" -gt 1 ] || fail "no stop fell before the commit ($seen_before)"
[ "$seen_after" -gt 1 ] || fail "no stop fell after the commit ($seen_after)"

# From what the last one left, STEP 4 completes the new toolkit.
win finish "$zovsetup" install c11 --download --yes || fail "STEP 4 ended with $?"
state final
cmp -s "$work/final.files" "$work/after.files" || fail "STEP 4 did not complete the new toolkit"
echo "killed_road_windows: $((stops + kills)) interrupted roads (about $changes changes," \
  "${road_ms} ms each): $seen_before left the old toolkit, $seen_after the new one," \
  "$recovered settled by the next start: ok"
