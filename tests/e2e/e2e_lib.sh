# Shared by the end-to-end scripts (sourced). The program under test runs as "$pid".

fail() {
  echo "e2e: $*" >&2
  echo "e2e: windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '/')" >&2
  # What the program said last, before the work folder goes with the exit.
  if [ -s "${work:-}/program.err" ]; then
    echo "e2e: the program's last words:" >&2
    tail -n 20 "$work/program.err" | sed 's/^/e2e:   /' >&2
  fi
  exit 1
}

# A private prefix in the work folder $1: home and XDG folders, the registry hives and a drive
# map with c: (and d: when asked by a second argument "d").
private_prefix() {
  local work=$1
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
  export ZOV_REGISTRY_DIR=$work/registry ZOV_DOSDEVICES=$work/dosdevices ZOV_SOFTWARE_RENDERING=1
  mkdir -p "$HOME" "$ZOV_REGISTRY_DIR" "$ZOV_DOSDEVICES" "$work/c"
  ln -s "$work/c" "$ZOV_DOSDEVICES/c:"
  if [ "${2:-}" = d ]; then
    mkdir -p "$work/d/Clarion11/accessory/bin"
    ln -s "$work/d" "$ZOV_DOSDEVICES/d:"
  fi
}

# Waits (up to a minute) until N visible windows bear the name; prints the newest.
wait_windows() {
  local name=$1 count=${2:-1} ids
  for _ in $(seq 600); do
    ids=$(xdotool search --onlyvisible --name "$name" 2>/dev/null || true)
    ids=$(printf '%s\n' "$ids" | grep . || true)
    if [ -n "$ids" ] && [ "$(printf '%s\n' "$ids" | wc -l)" -ge "$count" ]; then
      printf '%s\n' "$ids" | tail -1
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  fail "window '$name' (x$count) never appeared"
}

# Waits for the splash and clicks it away; clicks again while it is still there.
close_splash() {
  local splash
  wait_windows '^About ZOVHTTPS SETUP$' >/dev/null
  for _ in $(seq 100); do
    splash=$(xdotool search --onlyvisible --name '^About ZOVHTTPS SETUP$' 2>/dev/null | tail -1 || true)
    [ -n "$splash" ] || break
    xdotool mousemove --window "$splash" 40 40 click 1 2>/dev/null || true
    sleep 0.3
  done
}

# Presses Return in the message box with the caption (its default button: OK or Yes) until the
# box has gone.
answer() {
  local box
  box=$(wait_windows "$1")
  for _ in $(seq 20); do
    sleep 0.5
    xdotool mousemove --window "$box" 20 10 click 1 2>/dev/null || true
    xdotool key Return 2>/dev/null || true
    sleep 0.5
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
  done
  fail "the box '$1' could not be answered"
}

main_caption='^ZOVHTTPS SETUP \[V28\.24\]$'
# The window is created anew once the web view joins it; take the one that has stayed for a few
# seconds, and its place.
find_main() {
  local last= same=0 id
  main=
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$main_caption" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ] && [ "$id" = "$last" ]; then same=$((same + 1)); else same=0; fi
    last=$id
    if [ "$same" -ge 6 ]; then
      main=$id
      break
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.5
  done
  [ -n "$main" ] || fail "the command menu did not settle"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  # "Clarion_11" sits at 325, 6 (73 by 17) in a window of 479 by 321 dialog units.
  bx=$(((325 + 36) * WIDTH / 479))
  by=$(((6 + 8) * HEIGHT / 321))
}

# Opens the "Clarion_11" menu and clicks its entry number N (of five rows of equal height). The
# menu is the tallest window that was not there before (a button's tip may show as well).
pick() {
  local before menu= tallest id h
  find_main
  before=$(xdotool search --onlyvisible --class zovhttpssetup28 2>/dev/null | sort || true)
  xdotool mousemove --window "$main" "$bx" "$by" click 1
  for _ in $(seq 100); do
    sleep 0.2
    tallest=0
    for id in $(comm -13 <(printf '%s\n' "$before") \
      <(xdotool search --onlyvisible --class zovhttpssetup28 2>/dev/null | sort)); do
      h=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
      if [ -n "$h" ] && [ "$h" -gt "$tallest" ] && [ "$h" -gt 60 ]; then
        tallest=$h
        menu=$id
      fi
    done
    [ -n "$menu" ] && break
  done
  [ -n "$menu" ] || fail "the step menu did not open"
  eval "$(xdotool getwindowgeometry --shell "$menu" | sed 's/^/M_/')"
  xdotool mousemove --window "$menu" $((M_WIDTH / 2)) $(((2 * $1 - 1) * M_HEIGHT / 10))
  sleep 0.3
  xdotool click 1
}
