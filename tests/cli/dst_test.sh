#!/bin/bash
# Daylight saving: under faketime, the PC's clock runs from 2027-03-28 00:59:52 UTC with
# TZ=Europe/Berlin, so that its local time jumps from 01:59:59 CET to 03:00:00 CEST while the
# simulated machines keep counting. Before: within 10 ms. After: `kivrtc sync --all --if-off 10`
# sets them, and each is within 2 ms of the new local time.
#   dst_test.sh KIVRTC KIV_RTC_SIM      (exit 77, skipped, without faketime or jq)
set -u
kivrtc=$1 sim=$2
for program in faketime jq; do
  command -v $program >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/kiv-dst-XXXXXX)
sim_pid=""
cleanup() {
  # The simulator runs under faketime, below a subshell: end it by its own temporary sysroot,
  # which no other process names.
  [ -z "$sim_pid" ] || {
    pkill -f -- "--sysroot $work/root " 2>/dev/null
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# One offset for every process, so that they share one fake clock.
shift_s=$(($(date -u -d '2027-03-28 00:59:52' +%s) - $(date +%s)))
# Under ASan, faketime's preloaded library comes before the sanitizer's runtime.
fake() {
  TZ=Europe/Berlin FAKETIME_DONT_RESET=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    faketime -f "+${shift_s}s" "$@"
}
fake "$sim" --sysroot "$work/root" --machines 2 --offset 1:3 --offset 2:-4 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ready "$work/sim.out" && break; sleep 0.1; done
grep -q ready "$work/sim.out" || fail "the simulator did not start: $(cat "$work/sim.out")"
run() { KIV_RTC_SYSROOT="$work/root" fake timeout 30 "$kivrtc" "$@" --state-dir "$work/state" --json; }
within() {  # json key limit_ms
  jq -e --arg k "$2" --argjson l "$3" '[.machines[][$k]] | length == 2 and all(. != null and (. | fabs) <= $l)' <<<"$1" >/dev/null
}

before=$(run offset --all) || fail "offset before the change: $before"
echo "before ($(fake date '+%F %T %Z')): $(jq -c '[.machines[].offset_ms]' <<<"$before") ms"
within "$before" offset_ms 10 || fail "the machines are not within 10 ms before the change"
# Past 01:00:00 UTC, the fake clock's 03:00:00 CEST.
while [ "$(fake date -u +%H%M%S)" -lt 010001 ]; do sleep 0.2; done
echo "after: $(fake date '+%F %T %Z')"
sync=$(run sync --all --if-off 10) || fail "sync after the change: $sync"
echo "sync: before $(jq -c '[.machines[].before_ms]' <<<"$sync") ms, residual $(jq -c '[.machines[].residual_ms]' <<<"$sync") ms"
jq -e '[.machines[] | .set and (.before_ms + 3600000 | fabs) < 10] | all' <<<"$sync" >/dev/null ||
  fail "the machines were not found an hour behind and set"
within "$sync" residual_ms 2 || fail "a residual is beyond 2 ms"
after=$(run offset --all) || fail "offset after the sync: $after"
echo "offset after the sync: $(jq -c '[.machines[].offset_ms]' <<<"$after") ms"
within "$after" offset_ms 2 || fail "a machine is beyond 2 ms of the new local time"
read=$(KIV_RTC_SYSROOT="$work/root" fake "$kivrtc" read --machine 0) || fail "read: $read"
case "$read" in *"2027-03-28T03:00:"*) ;; *) fail "the machine does not show summer time: $read" ;; esac
echo "passed: $read"
