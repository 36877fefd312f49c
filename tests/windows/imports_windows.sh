#!/usr/bin/env bash
# What the Windows programs load when they start. Every DLL they import must be one that Windows
# itself has (no zlib1.dll, no MinGW runtime: Wine ships some of those and would hide the lack),
# and the command-line programs load only the few they need at every start; the rest are loaded
# at their first call.
# Usage: imports_windows.sh OBJDUMP CONSOLE_EXE... -- DESKTOP_EXE...
set -u
objdump=$1
shift
system="advapi32 bcrypt comctl32 crypt32 gdi32 kernel32 msimg32 msvcrt ole32 oleaut32 rstrtmgr
shell32 user32 wininet ws2_32"
console_start="advapi32 bcrypt kernel32 msvcrt"
fail=0
imports_of() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sed 's/\.dll$//'; }
check() {  # exe allowed-list
  local exe=$1 allowed=$2 dll
  [ -f "$exe" ] || { echo "missing: $exe"; fail=1; return; }
  for dll in $(imports_of "$exe"); do
    case " $(echo $allowed) " in
      *" $dll "*) ;;
      *) echo "$(basename "$exe") loads $dll.dll at its start"; fail=1 ;;
    esac
  done
}
desktop=0
for exe in "$@"; do
  if [ "$exe" = -- ]; then desktop=1; continue; fi
  if [ $desktop = 1 ]; then check "$exe" "$system"; else check "$exe" "$console_start"; fi
done
[ $fail = 0 ] && echo "every program imports only the system's own DLLs"
exit $fail
