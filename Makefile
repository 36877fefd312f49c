# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run test bootstrap build-debug build-release bench format screenshots fuzz package tsan \
	windows windows-test

bootstrap:
	@scripts/bootstrap

build-release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build-debug: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

run: build-release
	@scripts/run

test: build-debug
	@ctest --preset debug -j $(JOBS)
	@if command -v wine >/dev/null; then $(MAKE) --no-print-directory windows-test; \
	else echo "wine is not installed: the Windows suite is not run"; fi

# The Windows programs (MinGW-w64): build/windows/ holds zovsetup.exe, qzo.exe and zovreg.exe,
# and build/windows/package/ the installer zovsetup-<version>-win64-setup.exe and a zip of the programs.
windows: bootstrap
	@scripts/debian-sources build/debian-src >/dev/null
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)
	@cmake --build --preset windows --target windows-package

# The Windows suite under Wine: one process per test program, one prefix for the run.
windows-test: windows
	@ctest --preset windows -j $(JOBS)

# The Debian package of the release build: build/package/zovsetup_<version>_<arch>.deb.
package: build-release
	@cd build/release && cpack -G DEB -B $(CURDIR)/build/package >/dev/null
	@ls build/package/*.deb

bench: build-release
	@scripts/bench

screenshots: build-release
	@scripts/screenshots

# The tests of the code that runs on several threads (record pool, shared file layer) under
# ThreadSanitizer; not part of "test".
tsan: bootstrap
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

# libFuzzer targets (clang), FUZZ_SECONDS per target; not part of "test".
fuzz: bootstrap
	@JOBS=$(JOBS) scripts/fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
