# Sourced by the tests that run the programs from bash: a work directory that goes at the end
# with every process the test started (listed in pids), fail, the time now, and a simulator
# started and waited for.
#   source tests/support/sim_run.sh PREFIX      (the work directory: /tmp/PREFIX-XXXXXX)
#   start_sim KIV_RTC_SIM ARGS...              (its output in $work/sim.out; its pid in pids)
work=$(mktemp -d "/tmp/$1-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
now() { date +%s.%N; }
start_sim() {
  "$@" >"$work/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q ready "$work/sim.out" && return 0; sleep 0.1; done
  fail "the simulator did not start: $(cat "$work/sim.out")"
}
