#!/usr/bin/env bash
# Runs a Windows test program that opens windows under Wine on a virtual screen (Xvfb), in a
# prefix of its own: Wine's desktop process of a prefix keeps the display it was started with,
# so the suite's shared prefix, started without one, cannot show windows. The prefix is removed
# with its wineserver when the program ends; the exit code is the program's.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
export ZOV_TEST_WINEPREFIX=$prefix
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
xvfb-run -a -s "-screen 0 1280x900x24" "$here/scripts/wine-run" "$@"
