#!/usr/bin/env bash
# Builds and runs every test: the normal build (all tests, the USB virtual-machine tests
# included), an AddressSanitizer + UndefinedBehaviorSanitizer build of the tests, the libFuzzer
# targets for a bounded time each, the Windows cross build with its tests under Wine, and the
# Debian packages (build, lintian, install test).
#   KIV_JOBS=N          parallel build jobs (default: number of cores)
#   KIV_TEST_JOBS=N     tests run at once (default 3 x KIV_JOBS; under Wine 2 x KIV_JOBS)
#   KIV_FUZZ_SECONDS=S  seconds per fuzz target (default 30)
#   KIV_SKIP_VM=1       leave out the virtual-machine tests (label vm)
#   KIV_SKIP_PACKAGES=1 leave out the Debian packages (build, lintian, install test)
#
# Most tests wait (for a second to turn, a timer, Wine) far more than they compute, so several
# run to a CPU, and once the first build is done the other builds, and the packages' install
# test, run in the background beside the tests. The tests come first for the CPU: the builds
# run as SCHED_IDLE (chrt --idle), which the kernel preempts at once for any other program, and
# as root the tests at nice -10 and the package test at 0 (otherwise at 0 and 10). The
# virtual-machine tests run while the other tests wait for the sanitizer build, with the builds
# stopped while a guest runs (an emulated machine stalls whenever a build takes a CPU). The tests under Wine come once the builds are done: those miss
# their timing bounds most easily. A step run in the background keeps its output in
# build-logs/NAME.log, shown when it fails. The run ends with a table of each step's start,
# length and CPU time. On a small machine, as CI's time bound is set for:
#   taskset -c 0,1 env CI=true bash .ci/run        (docs/dev/tests.md)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KIV_JOBS:-$(nproc)}
test_jobs=${KIV_TEST_JOBS:-$((3 * jobs))}
wine_jobs=${KIV_TEST_JOBS:-$((2 * jobs))}
fuzz_seconds=${KIV_FUZZ_SECONDS:-30}
packages=1
[ "${KIV_SKIP_PACKAGES:-0}" = 1 ] && packages=0
vm=1
[ "${KIV_SKIP_VM:-0}" = 1 ] && vm=0
logs=$PWD/build-logs
tests_nice=0 package_nice=10
[ "$(id -u)" -ne 0 ] || tests_nice=-10 package_nice=0
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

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

# cpu_seconds FILE: the CPU seconds of this shell and the children it waited for (bash's times,
# which must run in this shell, not in a pipe's).
cpu_seconds() {
  times >"$1.times"
  awk '{ for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } }
    END { printf "%d\n", s + 0.5 }' "$1.times" >"$1"
  rm -f "$1.times"
}

# The steps, each a function run_NAME; their times go to $logs/NAME.status as "status start end
# cpu [why]". step NAME TITLE runs one in the foreground. lane NICE NAME... runs several one
# after the other in the background at that niceness, each one's output in $logs/NAME.log; a
# failure leaves the rest of the lane undone. await NAME waits for one, and fails the run when
# it failed.
run_step() {
  local name=$1 start=$SECONDS status=0
  # In a subshell of its own that nothing tests, so that errexit holds inside it.
  (
    trap 'cpu_seconds "$logs/$name.cpu"' EXIT
    set -euo pipefail
    "run_$name"
  ) &
  wait $! || status=$?
  echo "$status $start $SECONDS $(cat "$logs/$name.cpu" 2>/dev/null)" >"$logs/$name.status.new"
  mv "$logs/$name.status.new" "$logs/$name.status"
  return "$status"
}
titles=()
step() {
  local name=$1
  titles+=("$name=$2")
  printf '\n=== %s (%d s in)\n' "$2" "$SECONDS"
  run_step "$name"
}
lane_pids=()
# NICE is a niceness, or idle for SCHED_IDLE.
lane() {
  local nice=$1
  shift
  # A process group of its own, so that an early end of the run ends the whole lane.
  set -m
  (
    set +e
    if [ "$nice" = idle ]; then
      chrt --idle -p 0 "$BASHPID"
    else
      renice -n "$nice" -p "$BASHPID" >/dev/null
    fi
    failed=""
    for name in "$@"; do
      if [ -n "$failed" ]; then
        echo "1 $SECONDS $SECONDS 0 not run: $failed failed before it" >"$logs/$name.status"
        continue
      fi
      printf '\n=== %s (%d s in, beside the others: build-logs/%s.log)\n' "$name" "$SECONDS" "$name"
      # Not on the left of ||, where bash would ignore errexit inside the step too.
      run_step "$name" </dev/null >"$logs/$name.log" 2>&1
      [ $? -eq 0 ] || failed=$name
    done
  ) &
  lane_pids+=($!)
  set +m
}
lanes_alive() {
  local pid
  for pid in "${lane_pids[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
waits=()
await() {
  local name=$1 status start end cpu why since=$SECONDS
  until [ -f "$logs/$name.status" ]; do
    lanes_alive || { echo "test.sh: $name never ended (its lane is gone)" >&2; exit 1; }
    sleep 0.5
  done
  read -r status start end cpu why <"$logs/$name.status"
  [ $((SECONDS - since)) -le 1 ] || waits+=("(waiting for $name)|$since|$SECONDS||")
  if [ "$status" -ne 0 ]; then
    [ -n "$why" ] && echo "test.sh: $name $why" >&2
    tail -n 80 "$logs/$name.log" >&2
    echo "test.sh: $name failed (status $status); its whole output is $logs/$name.log" >&2
    exit 1
  fi
  echo "test.sh: $name passed in $((end - start)) s, from $start s in (build-logs/$name.log)"
}
end_lanes() {
  local pid
  for pid in "${lane_pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
    kill -CONT -- "-$pid" 2>/dev/null || true
  done
}
trap end_lanes EXIT
trap 'exit 143' INT TERM

run_deps() {
  bash scripts/install-deps.sh
}
run_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=ON >/dev/null
  cmake --build build -j "$jobs"
}
run_packages() {
  bash scripts/build-packages.sh
}
run_asan_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF \
    -DKIV_VM_TEST=OFF -DKIV_BUILD_TESTS=ON >/dev/null
  cmake --build build-asan -j "$jobs"
}
run_windows_build() {
  KIV_JOBS="$jobs" bash scripts/build-windows.sh
}
run_fuzz_build() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKIV_FUZZ=ON -DKIV_BUILD_APP=OFF -DKIV_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
  cmake --build build-fuzz -j "$jobs"
}
# The tests' shell and what it starts at the tests' niceness.
first_for_cpu() {
  renice -n "$tests_nice" -p "$BASHPID" >/dev/null
}
run_tests() {
  first_for_cpu
  run_ctest build -j "$test_jobs" -LE vm
}
run_asan_tests() {
  first_for_cpu
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
    run_ctest build-asan -j "$test_jobs" -LE vm
}
run_windows_tests() {
  first_for_cpu
  run_ctest build-windows -j "$wine_jobs" -L windows --timeout 300
}
run_fuzz() {
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
}
# The USB virtual-machine tests, one at a time: each emulates a whole machine, whose replies
# stall for milliseconds whenever a build beside it takes a CPU, even one that the kernel gives
# way to at once (the window's syncs over usblp: p99 4.9 to 9.6 ms beside the builds on 2 CPUs,
# 0.9 ms alone). So while a guest runs, the builds' lane is held stopped (scripts/vm/run_vm.sh,
# KIV_VM_STOP_PGID); what a test makes before its guest boots (the kernel, a root and its disk
# image) is made beside the builds. The one that boots systemd installs the packages, so it
# waits for them.
run_vm_tests() {
  first_for_cpu
  local log=build/tests/vm/Testing/Temporary/LastTest.log status=0
  export KIV_VM_STOP_PGID=$builds_lane
  run_ctest build/tests/vm -E '^vm_systemd_sync$' || status=$?
  # ctest keeps a passing test's output to itself: the virtual machines' figures are shown.
  grep -h '^vm: \(figure\|boot\)' "$log" || true
  if [ "$status" -eq 0 ]; then
    [ "$packages" = 0 ] || await packages >/dev/null
    run_ctest build/tests/vm -R '^vm_systemd_sync$' || status=$?
    grep -h '^vm: \(figure\|boot\)' "$log" || true
  fi
  # Whatever ended a guest, the builds go on.
  kill -CONT -- "-$builds_lane" 2>/dev/null || true
  return "$status"
}
run_package_test() {
  await packages >/dev/null
  timeout --kill-after=10 600 bash scripts/package-test.sh
}

rm -rf "$logs"
mkdir -p "$logs"
step deps "install what the build and the tests need"
step build "build (gcc, RelWithDebInfo)"

# The Windows build last, so that the tests under Wine, which miss their timing bounds beside a
# build more than others, come when the builds are done.
beside=(asan_build fuzz_build windows_build)
[ "$packages" = 0 ] || beside=(packages "${beside[@]}")
lane idle "${beside[@]}"
builds_lane=${lane_pids[-1]}
[ "$packages" = 0 ] || lane "$package_nice" package_test

step tests "tests"
# The virtual machines, the most easily held up of the tests, while only the builds run beside.
[ "$vm" = 0 ] || step vm_tests "virtual-machine tests (QEMU), one at a time"
await asan_build
step asan_tests "tests under ASan + UBSan"
await fuzz_build
step fuzz "fuzz targets (clang, libFuzzer, ${fuzz_seconds} s each)"
await windows_build
step windows_tests "Windows tests under Wine"
[ "$packages" = 0 ] || await package_test

echo
echo "test.sh: each step's start and end (seconds into the run), its length, and the CPU seconds"
echo "  of its processes; 'beside' ran beside the others. The machine's load average was"
echo "  $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end, on $(nproc) CPUs."
printf '  %-46s %6s %6s %6s %6s\n' step start end secs cpu
for f in "$logs"/*.status; do
  name=$(basename "$f" .status)
  read -r _ start end cpu _ <"$f"
  title=$name where=beside
  for t in "${titles[@]}"; do [ "${t%%=*}" = "$name" ] && title=${t#*=} where=""; done
  echo "$title|$start|$end|$cpu|$where"
done | cat - <(printf '%s\n' "${waits[@]}") | grep . | sort -t'|' -k2,2n -k3,3n |
  while IFS='|' read -r title start end cpu where; do
    printf '  %-46s %6d %6d %6d %6s %s\n' "$title" "$start" "$end" "$((end - start))" \
      "${cpu:-}" "$where"
  done
echo
echo "=== all tests passed ($SECONDS s)"
