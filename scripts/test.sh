#!/usr/bin/env bash
# Builds and runs every test: the normal build (all tests, the USB virtual-machine test
# included), an AddressSanitizer + UndefinedBehaviorSanitizer build of the tests, and the
# libFuzzer targets for a bounded time each, and the Windows cross build with its tests
# under Wine.
#   KIV_JOBS=N          parallel build and test jobs (default: number of cores)
#   KIV_FUZZ_SECONDS=S  seconds per fuzz target (default 30)
#   KIV_SKIP_VM=1       leave out the virtual-machine test (label vm)
#   KIV_SKIP_PACKAGES=1 leave out the Debian packages (build, lintian, install test)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${KIV_JOBS:-$(nproc)}
fuzz_seconds=${KIV_FUZZ_SECONDS:-30}
vm_exclude=()
[ "${KIV_SKIP_VM:-0}" = 1 ] && vm_exclude=(-LE vm)

step() { printf '\n=== %s (%d s in)\n' "$*" "$SECONDS"; }

# ctest in DIR with ARGS. Tests that fail are run once more, one at a time, and named: on a
# machine busy with the parallel run (and an emulated VM) a timing bound can be missed once.
# A test that fails again fails the run.
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure "$@" && return 0
  echo "test.sh: failed in $dir, run again one at a time:"
  sed 's/^/test.sh:   /' "$dir/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$dir" --output-on-failure --rerun-failed
}

step "build (gcc, RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
step "tests"
run_ctest build -j "$jobs" "${vm_exclude[@]}"
# ctest keeps a passing test's output to itself: show the virtual machine's figures.
grep -h '^vm: \(figure\|boot\)' build/Testing/Temporary/LastTest.log 2>/dev/null || true

step "build (gcc, ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF \
  -DKIV_VM_TEST=OFF -DKIV_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
step "tests under ASan + UBSan"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  run_ctest build-asan -j "$jobs" -LE vm

step "fuzz targets (clang, libFuzzer, ${fuzz_seconds} s each)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKIV_FUZZ=ON -DKIV_BUILD_APP=OFF -DKIV_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz

step "Windows cross build (MinGW-w64) and its tests under Wine"
KIV_JOBS="$jobs" bash scripts/build-windows.sh
run_ctest build-windows -j "$jobs" -L windows --timeout 300

if [ "${KIV_SKIP_PACKAGES:-0}" != 1 ]; then
  step "Debian packages: build, lintian, install into a fresh Debian 12 root"
  bash scripts/build-packages.sh
  timeout --kill-after=10 600 bash scripts/package-test.sh
fi

step "all tests passed"
