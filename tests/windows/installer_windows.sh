#!/usr/bin/env bash
# The Windows installer run silently under Wine: the programs run from where it put them
# (--version), the Start-menu folder and the entry in the list of installed programs are
# there; its silent uninstaller removes the programs, the folder and the entry, leaving nothing.
set -euo pipefail
setup=$1 version=$2
export WINEPREFIX=${ZOV_TEST_WINEPREFIX:?} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "installer_windows: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
win() {  # name, program, arguments... (output to files: Wine keeps pipes open)
  local name=$1
  shift
  wine "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
}
dir="$WINEPREFIX/drive_c/Program Files/ZOV setup"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZOV setup"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZOVsetup'

win install "$setup" /S || fail "the installer ended with $?"
wineserver -w
for p in zovsetup qzo zovreg; do
  [ -f "$dir/$p.exe" ] || fail "$p.exe is not under Program Files"
  win "$p" "C:\\Program Files\\ZOV setup\\$p.exe" --version || fail "$p.exe --version failed"
  grep -q "$version" "$work/$p.out" || fail "$p.exe tells no version $version"
done
[ -f "$menu/ZOV setup command prompt.lnk" ] || fail "no Start-menu entry"
win entry reg query "$key" /v DisplayVersion /reg:64 || fail "no entry in the installed programs"
grep -q "$version" "$work/entry.out" || fail "the entry names no version"
grep -qi 'uninstall.exe' <(win q reg query "$key" /v QuietUninstallString /reg:64 && cat "$work/q.out") ||
  fail "the entry has no silent uninstaller"

win uninstall "C:\\Program Files\\ZOV setup\\uninstall.exe" /S || fail "the uninstaller ended with $?"
# The uninstaller copies itself away and finishes after it returns.
wineserver -w
for _ in $(seq 100); do [ -e "$dir" ] || break; sleep 0.1; done
[ ! -e "$dir" ] || fail "the uninstaller left $(ls "$dir")"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
if win gone reg query "$key" /reg:64; then fail "the uninstaller left the entry"; fi
echo "installer_windows: silent install, --version, silent uninstall: ok"
