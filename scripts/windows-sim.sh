# Sourced: start_windows_sim WINE SIM LOG ARGS... starts kiv-rtc-sim.exe under Wine with ARGS,
# its output in LOG, sets sim_pid and waits up to 30 s for its ready line. Returns 1, the
# output on stderr, when it is not ready (it ended, or the time ran out).
start_windows_sim() {
  local wine=$1 sim=$2 log=$3
  shift 3
  "$wine" "$sim" "$@" >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 300); do
    grep -q ': ready' "$log" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q ': ready' "$log" && return 0
  cat "$log" >&2
  return 1
}
