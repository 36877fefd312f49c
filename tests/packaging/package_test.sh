#!/usr/bin/env bash
# The Debian package as a user meets it: made by CPack from the build, checked by lintian,
# installed by dpkg into a throwaway root, its programs and the demo road run from the installed
# paths, then removed again, leaving nothing of its own.
#   package_test.sh BUILD_DIR SOURCE_DIR CPACK
# Exit code 77 (skipped) when a tool the test needs is missing.
set -euo pipefail
build=$1 src=$2 cpack=$3

skip() {
  echo "SKIPPED: $1 (scripts/bootstrap installs it)"
  exit 77
}
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
# dpkg writes files owned by root; a normal user installs them under fakeroot.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || skip "fakeroot is not installed"
  as_root=(fakeroot)
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The package.
(cd "$tmp" && "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/out/zovsetup_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
control=$(dpkg-deb -f "$deb")
echo "$control" | grep -E '^(Depends|Recommends|Suggests):'
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
# Dependencies from the libraries really linked, and nothing of Wine among them.
for lib in libc6 libsqlite3-0 libcurl4 libssl3 zlib1g; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *wine* && $depends != *mingw* ]] || fail "Wine or MinGW required: $depends"
# The desktop program's web view needs the engine's helper program.
if [ -x "$build/src/app/zovhttpssetup28" ]; then
  [[ $depends == *libqt6webenginecore6-bin* ]] || fail "Depends lacks the web engine: $depends"
fi
[[ $recommends == *wine* && $recommends == *mingw* ]] || fail "Recommends: $recommends"

# lintian: no error.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 ||
  { cat "$tmp/lintian.log"; fail "lintian reports errors"; }
sed 's/^/lintian: /' "$tmp/lintian.log"

# A throwaway root with a dpkg database of its own; the libraries come from the host.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
# dpkg looks for ldconfig and start-stop-daemon on the search path, which a user's may lack.
dpkg_root=(env PATH="$PATH:/usr/sbin:/sbin" "${as_root[@]}" dpkg --root="$root" --log=/dev/null
           --force-not-root)
"${dpkg_root[@]}" --force-depends -i "$deb" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
bin=$root/usr/bin
for program in zovsetup zovreg qzo zovserve; do
  [ -x "$bin/$program" ] || fail "$program is not installed"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
if [ -f "$build/wine/zovwinereg.exe" ]; then
  [ -f "$root/usr/lib/zovsetup/zovwinereg.exe" ] || fail "the Wine registry helper is missing"
  [ ! -e "$bin/zovwinereg.exe" ] || fail "the Wine registry helper is among the commands"
fi
if [ -x "$bin/zovhttpssetup28" ]; then
  [ -f "$root/usr/share/applications/zovhttpssetup28.desktop" ] || fail "no desktop entry"
  for size in 16 32 48 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/zovhttpssetup28.png" ] ||
      fail "no ${size}x${size} icon"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/zovhttpssetup28.desktop"
  fi
fi

# The installed programs, with a private registry and drive map; without "wine" on the search
# path nothing is handed to a Windows runner.
mkdir -p "$tmp/path"
for tool in bash env ln mkdir sed grep date tr seq sleep cat head rm dirname find wc id; do
  ln -sf "$(type -P "$tool")" "$tmp/path/$tool"
done
# The interpreter itself, not a version manager's wrapper that needs the full search path.
ln -sf "$(python3 -c 'import sys; print(sys.executable)')" "$tmp/path/python3"
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tmp/path" HOME="$tmp/home"
         ZOV_REGISTRY_DIR="$tmp/registry" ZOV_DOSDEVICES="$tmp/dosdevices"
         ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}")
out=$("${run_env[@]}" "$bin/zovsetup" --help) || fail "zovsetup --help"
[[ $out == *"usage: zovsetup"* ]] || fail "zovsetup --help printed: $out"
for program in zovsetup zovreg qzo zovserve zovhttpssetup28; do
  [ -x "$bin/$program" ] || continue
  version=$("${run_env[@]}" "$bin/$program" --version) || fail "$program --version"
  [[ $version =~ ^$program\ [0-9]+\.[0-9]+ ]] || fail "$program --version printed: $version"
  echo "$version"
done

# The demo road of `make run`, from the installed programs.
demo=$tmp/demo
"${run_env[@]}" ZOV_BINDIR="$bin" ZOV_DEMO_DIR="$demo" "$src/scripts/run" >"$tmp/run.log" 2>&1 ||
  { cat "$tmp/run.log"; fail "the demo road"; }
grep -q "ZOV Clarion C11 Installation Complete!" "$tmp/run.log" ||
  { cat "$tmp/run.log"; fail "the demo road did not complete"; }
[ -f "$demo/drive_d/clarion11/data/options/clarion-tools.xml" ] || fail "no installed toolkit"
echo "demo road: $(grep -c 'file written' "$demo/install-c11.log") files written"

# Removed, the package leaves nothing of its own; what the user's installs made stays theirs.
"${dpkg_root[@]}" --purge zovsetup >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
  -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*' | sort)
[ -z "$left" ] || fail "left after removal: $left"
[ -f "$demo/drive_d/clarion11/data/options/clarion-tools.xml" ] || fail "the user's install went"
echo "removed: nothing left"
