#!/bin/bash
# Two programs of this project on one machine, as a site runs them: the metrics run every
# second (kivrtc-metrics.service's command and its --wait) and a script's sync loop back to
# back. Without --wait they fail each other (a held port is in use); with it no run fails.
#   contention_test.sh KIVRTC KIV_RTC_SIM        (exit 77, skipped, without jq)
#   KIV_CONTENTION_RUNS=N   runs to count in all (default 4; the figure in the docs is 200)
set -u
kivrtc=$1 sim=$2
runs=${KIV_CONTENTION_RUNS:-4}
command -v jq >/dev/null || { echo "skipped: jq is not installed"; exit 77; }
source "$(dirname "$0")/../support/sim_run.sh" kiv-contention

export KIV_SIM_PASSWORD=contention-key KIV_CLOCK_SET_PASSWORD=contention-key
start_sim "$sim" --sysroot "$work/root" --machines 1 --trace "$work/trace"
export KIV_RTC_SYSROOT="$work/root"
# Each run's program, exit code and seconds, one line per run.
record() {  # name command...
  local name=$1 start code
  shift
  start=$(now)
  "$kivrtc" "$@" --state-dir "$work/state" >"$work/$name.out" 2>>"$work/$name.err"
  code=$?
  echo "$name $code $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')" >>"$work/results"
  return $code
}
sync_loop() {  # wait seconds
  while [ ! -e "$work/stop" ]; do record sync sync --wait "$1"; done
}
# The unit's command, started every second (a run that takes longer is followed at once).
metrics_loop() {
  local next
  while [ ! -e "$work/stop" ]; do
    next=$(awk -v t="$(now)" 'BEGIN { printf "%.3f", t + 1 }')
    record metrics offset --all --wait 20 --metrics-file "$work/kivrtc.prom"
    sleep "$(awk -v n="$next" -v t="$(now)" 'BEGIN { d = n - t; printf "%.3f", (d > 0 ? d : 0) }')"
  done
}

# Without --wait the metrics run meets the sync on the port and finds it in use.
sync_loop 0 &
pids+=($!)
held=0
for _ in $(seq 10); do
  "$kivrtc" offset --json --state-dir "$work/state" >"$work/nowait.json" 2>/dev/null
  if jq -e '.machines[0].state == "in-use" and .machines[0].failure == "in-use"' "$work/nowait.json" >/dev/null; then
    held=1
    break
  fi
done
# The loop ends; a sync still under way finishes by itself, and the next phase's first run waits
# for it.
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
unset 'pids[-1]'
[ $held = 1 ] || fail "offset without --wait never found the port held by the sync loop"
echo "without --wait: the metrics run found the port in use ($(jq -r '.machines[0].error' "$work/nowait.json" | cut -c1-60)...)"

# With the units' waits, every run of both loops works.
rm -f "$work/stop" "$work/results"
start=$(now)
sync_loop 40 &
pids+=($!)
metrics_loop &
pids+=($!)
touch "$work/results"
while [ "$(wc -l <"$work/results")" -lt "$runs" ]; do
  sleep 0.2
  awk -v a="$start" -v b="$(now)" -v r="$runs" 'BEGIN { exit !(b - a > 30 + 5 * r) }' &&
    fail "$runs runs did not end in time: $(cat "$work/results")"
done
touch "$work/stop"
wait "${pids[@]:1}"
awk -v runs="$runs" '{ n[$1]++; if ($2 != 0) { bad++; print "  failed: " $0 } if ($3 > most) most = $3 }
  END { printf "contention: %d runs (%d metrics every second, %d syncs back to back), %d failed; longest run %.2f s\n",
        NR, n["metrics"], n["sync"], bad, most }' "$work/results"
failed=$(awk '$2 != 0' "$work/results" | wc -l)
[ "$failed" = 0 ] || { cat "$work/sync.err" "$work/metrics.err" | sort | uniq -c | head; fail "$failed runs failed"; }
[ "$(grep -c '^metrics ' "$work/results")" -ge 1 ] && [ "$(grep -c '^sync ' "$work/results")" -ge 1 ] ||
  fail "both loops should have run"
grep -q '^kivrtc_machine_in_use{serial="SIM0001",port="USB000",product="a001"} 0$' "$work/kivrtc.prom" ||
  fail "the metrics file does not say the machine was free: $(cat "$work/kivrtc.prom")"
echo "passed"
