#!/bin/bash
# The window holding a machine while the metrics run: the file says the machine is in use and
# not up, and the shipped rules, fed what the file says for 70 minutes, raise KivrtcMachineHeld
# after an hour and never KivrtcMachineDown. Once the window has closed, the machine is up.
#   held_machine_e2e.sh KIVRTC KIV_RTC_SIM KIVRTCUTIL RULES   (exit 77, skipped, without promtool)
set -u
kivrtc=$1 sim=$2 tool=$3 rules=$4
command -v promtool >/dev/null || { echo "skipped: promtool is not installed"; exit 77; }
source "$(dirname "$0")/../support/sim_run.sh" kiv-held
start_sim "$sim" --sysroot "$work/root" --machines 1 --trace "$work/trace"
export KIV_RTC_SYSROOT="$work/root"

# The window, as a user starts it: it takes the one machine and reads it every second.
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen KIV_CLOCK_SET_PASSWORD=unused \
  "$tool" >"$work/tool.out" 2>&1 &
tool_pid=$!
pids+=($tool_pid)
for _ in $(seq 100); do [ "$(grep -c ' ReadRTC ' "$work/trace")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c ' ReadRTC ' "$work/trace")" -ge 2 ] || fail "the window did not take the machine: $(cat "$work/tool.out")"

metrics() {
  "$kivrtc" offset --all --metrics-file "$work/kivrtc.prom" --state-dir "$work/state" \
    >"$work/offset.out" 2>"$work/offset.err"
}
metrics
[ $? = 1 ] || fail "offset of a held machine should fail it (exit 1): $(cat "$work/offset.err")"
labels='{serial="SIM0001",port="USB000",product="a001"}'
grep -qx "kivrtc_machine_in_use$labels 1" "$work/kivrtc.prom" || fail "the file does not say held: $(cat "$work/kivrtc.prom")"
grep -qx "kivrtc_machine_up$labels 0" "$work/kivrtc.prom" || fail "the file says up: $(cat "$work/kivrtc.prom")"
grep -q "it is in use. Another program holds the port: the window kivRtcUtil" "$work/offset.err" ||
  fail "offset did not say why: $(cat "$work/offset.err")"
echo "held by the window: $(grep -E '^kivrtc_machine_(up|in_use)' "$work/kivrtc.prom" | tr '\n' ' ')"

# The rules on what the file says, as Prometheus would scrape it every minute for 70 minutes.
cp "$rules" "$work/kivrtc-rules.yml"
{
  echo "rule_files: [kivrtc-rules.yml]"
  echo "evaluation_interval: 1m"
  echo "tests:"
  echo "  - interval: 1m"
  echo "    input_series:"
  grep -E '^kivrtc_machine_(up|in_use)\{' "$work/kivrtc.prom" | while read -r series value; do
    echo "      - series: '${series/\{/{instance=\"pc1\",}'"
    echo "        values: '${value}x70'"
  done
  cat <<'TESTS'
    alert_rule_test:
      - eval_time: 15m
        alertname: KivrtcMachineDown
        exp_alerts: []
      - eval_time: 70m
        alertname: KivrtcMachineDown
        exp_alerts: []
      - eval_time: 59m
        alertname: KivrtcMachineHeld
        exp_alerts: []
      - eval_time: 61m
        alertname: KivrtcMachineHeld
        exp_alerts:
          - exp_labels: {severity: info, instance: pc1, serial: SIM0001, port: USB000, product: a001}
            exp_annotations:
              summary: "KIV machine SIM0001 on pc1 has been held by another program for an hour"
              description: "Another program has its port open (the window kivRtcUtil, another kivrtc, or a printing system such as CUPS), so its clock is neither measured nor set; kivrtc list names the likely holders."
TESTS
} >"$work/held.test.yml"
(cd "$work" && promtool test rules held.test.yml) || { cat "$work/held.test.yml"; fail "promtool test rules"; }

# The window closes: the machine is free, up and no longer held.
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
metrics || fail "offset once the window closed: $(cat "$work/offset.err")"
grep -qx "kivrtc_machine_in_use$labels 0" "$work/kivrtc.prom" && grep -qx "kivrtc_machine_up$labels 1" "$work/kivrtc.prom" ||
  fail "the machine is not up and free once the window closed: $(cat "$work/kivrtc.prom")"
echo "passed: no KivrtcMachineDown while held, KivrtcMachineHeld after an hour, up once the window closed"
