# Shared by the end-to-end scripts (sourced). The program under test runs as "$pid".

fail() {
  echo "e2e: $*" >&2
  echo "e2e: windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '/')" >&2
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
