#!/bin/bash
# kivrtc's metrics through Debian's node_exporter (textfile collector only) into Debian's
# Prometheus, both on 127.0.0.1 and a free port, against 8 simulated machines with known
# offsets and drifts; the truth from the simulator's trace.
#   prometheus_e2e.sh KIVRTC KIV_RTC_SIM METRICS_REWRITER RULES
# Exit 77 (skipped) when prometheus or prometheus-node-exporter is not installed.
set -u
kivrtc=$1 sim=$2 rewriter=$3 rules=$4
# How long kivrtc measures before the drifts are judged; the issue's 120 s.
drift_seconds=${KIV_E2E_DRIFT_SECONDS:-120}

for program in prometheus prometheus-node-exporter curl jq; do
  command -v $program >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done

source "$(dirname "$0")/../support/sim_run.sh" kiv-prom
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# A port nothing listens on, below the kernel's range for the local ends of connections.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || { echo $port; return; }
  done
}
# serve LOG URL COMMAND...: starts COMMAND with @PORT@ in its words (and in URL) a free port, until
# it answers at URL; sets server_port. A port that another program binds between the check and
# the server's own bind is given up for another.
serve() {
  local log=$1 url=$2 pid
  shift 2
  for _ in 1 2 3; do
    server_port=$(free_port)
    "${@//@PORT@/$server_port}" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      curl -sf "${url//@PORT@/$server_port}" >/dev/null && { pids+=($pid); return 0; }
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    grep -q 'address already in use' "$log" || return 1
  done
  return 1
}

# Truth: offsets in ms at the start, drifts in ppm. Machine 3 is off on purpose.
offsets=(-8 5 250 0 -3 2 1 -4)
drifts=(200 -35 0 0 100 -80 20 -150)
sim_args=()
for i in $(seq 8); do
  sim_args+=(--offset "$i:${offsets[i - 1]}" --drift "$i:${drifts[i - 1]}")
done
TZ=UTC start_sim "$sim" --sysroot "$work/root" --machines 8 "${sim_args[@]}" --trace "$work/trace"

# As the package lays it out: the textfile directory holds a link to the file kivrtc replaces.
mkdir -p "$work/textfile" "$work/run" "$work/state"
: >"$work/run/kivrtc.prom"
ln -s "$work/run/kivrtc.prom" "$work/textfile/kivrtc.prom"

serve "$work/ne.log" "http://127.0.0.1:@PORT@/metrics" prometheus-node-exporter \
  --web.listen-address="127.0.0.1:@PORT@" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" || fail "node_exporter did not answer: $(cat "$work/ne.log")"
ne_port=$server_port

# The shipped rules, with the alerts' 15 minutes shortened to 5 seconds.
sed 's/for: 15m/for: 5s/; s/for: 10m/for: 5s/' "$rules" >"$work/rules.yml"
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ["$work/rules.yml"]
scrape_configs:
  - job_name: node
    static_configs: [{targets: ["127.0.0.1:$ne_port"]}]
CONFIG
serve "$work/prometheus.log" "http://127.0.0.1:@PORT@/-/ready" prometheus \
  --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:@PORT@" || fail "prometheus did not answer: $(tail -5 "$work/prometheus.log")"
p_port=$server_port
api="http://127.0.0.1:$p_port/api/v1"
query() { curl -sf --data-urlencode "query=$1" "$api/query"; }

# kivrtc offset --all every second (a run takes about a second: it waits for the boundaries).
start=$(now)
(
  while :; do
    TZ=UTC KIV_RTC_SYSROOT="$work/root" "$kivrtc" offset --all --state-dir "$work/state" \
      --metrics-file "$work/run/kivrtc.prom" >/dev/null 2>>"$work/kivrtc.err"
    sleep 0.05
  done
) &
pids+=($!)

first=""
for _ in $(seq 300); do
  n=$(query 'count(kivrtc_clock_offset_seconds)' | jq -r '.data.result[0].value[1] // 0')
  if [ "$n" = 8 ]; then first=$(elapsed "$start"); break; fi
  sleep 0.1
done
[ -n "$first" ] || fail "no kivrtc sample in Prometheus within 30 s"
echo "first sample of all 8 machines in Prometheus after $first s"
awk -v t="$first" 'BEGIN { exit !(t <= 10) }' || fail "the first sample came after $first s (goal 10 s)"

# The truth at a wall-clock time: the trace's start line of each machine, and its drift.
true_offset_ms() {  # machine, unix seconds
  awk -v m="$1" -v t="$2" '$2 == m && $7 == "clock" && $8 == "offset" {
      printf "%.6f", $9 + $12 * 1e-6 * (t - $1 / 1e6) * 1000; exit }' "$work/trace"
}

check_offsets() {
  local off unc run worst=0
  off=$(query 'kivrtc_clock_offset_seconds')
  unc=$(query 'kivrtc_clock_offset_uncertainty_seconds')
  run=$(query 'kivrtc_last_run_timestamp_seconds' | jq -r '.data.result[0].value[1]')
  for i in $(seq 8); do
    local serial measured uncertainty truth
    serial=$(printf 'SIM%04d' "$i")
    measured=$(jq -r --arg s "$serial" '.data.result[] | select(.metric.serial == $s) | .value[1]' <<<"$off")
    uncertainty=$(jq -r --arg s "$serial" '.data.result[] | select(.metric.serial == $s) | .value[1]' <<<"$unc")
    truth=$(true_offset_ms "$i" "$run")
    awk -v m="$measured" -v u="$uncertainty" -v t="$truth" -v s="$serial" 'BEGIN {
        d = m * 1000 - t; if (d < 0) d = -d
        printf "  %s offset %+.3f ms +/- %.3f ms, true %+.3f ms, off by %.3f ms\n", s, m * 1000, u * 1000, t, d
        exit !(d <= u * 1000 + 1) }' || fail "$serial: the offset in Prometheus is not within its uncertainty + 1 ms of the truth"
  done
}

# The 10 ms alert fires for machine 3 and no other.
fired=""
for _ in $(seq 300); do
  fired=$(curl -sf "$api/alerts" | jq -r '[.data.alerts[] | select(.labels.alertname == "KivrtcClockOff" and .state == "firing") | .labels.serial] | sort | join(",")')
  [ -n "$fired" ] && break
  sleep 0.1
done
echo "KivrtcClockOff firing for: ${fired:-nothing} after $(elapsed "$start") s"
[ "$fired" = SIM0003 ] || fail "the off-by-10-ms alert fired for \"$fired\", wanted SIM0003 alone"
echo "offsets at $(elapsed "$start") s:"
check_offsets

# 1000 rewrites of a second file while node_exporter is scraped at 10 Hz.
"$rewriter" "$work/textfile/rewrite.prom" 1000 20 &
rewriter_pid=$!
pids+=($rewriter_pid)
scrapes=0 errors=0 missing=0
while kill -0 $rewriter_pid 2>/dev/null; do
  page=$(curl -sf "http://127.0.0.1:$ne_port/metrics")
  scrapes=$((scrapes + 1))
  grep -qx 'node_textfile_scrape_error 0' <<<"$page" || errors=$((errors + 1))
  [ "$(grep -c '^kivrtc_machine_up{' <<<"$page")" -ge 8 ] || missing=$((missing + 1))
  sleep 0.1
done
wait $rewriter_pid || fail "the rewriter failed"
echo "1000 rewrites: $scrapes scrapes at 10 Hz, $errors with a scrape error, $missing without every machine"
[ $errors = 0 ] || fail "node_textfile_scrape_error was not 0 in $errors scrapes"
[ $missing = 0 ] || fail "$missing scrapes lacked a machine"
errs=$(query 'max_over_time(node_textfile_scrape_error[5m])' | jq -r '.data.result[0].value[1]')
[ "$errs" = 0 ] || fail "Prometheus saw node_textfile_scrape_error $errs"

# The drifts, once kivrtc has measured for drift_seconds.
while awk -v e="$(elapsed "$start")" -v d="$drift_seconds" 'BEGIN { exit !(e < d) }'; do sleep 1; done
echo "drifts after $(elapsed "$start") s:"
rate=$(query 'kivrtc_clock_frequency_error_ratio')
runc=$(query 'kivrtc_clock_frequency_error_uncertainty_ratio')
within=0
for i in $(seq 8); do
  serial=$(printf 'SIM%04d' "$i")
  r=$(jq -r --arg s "$serial" '.data.result[] | select(.metric.serial == $s) | .value[1]' <<<"$rate")
  u=$(jq -r --arg s "$serial" '.data.result[] | select(.metric.serial == $s) | .value[1]' <<<"$runc")
  awk -v r="$r" -v u="$u" -v t="${drifts[i - 1]}" -v s="$serial" 'BEGIN {
      d = r * 1e6 - t; if (d < 0) d = -d
      printf "  %s drift %+.3f ppm +/- %.3f ppm, true %+d ppm, off by %.3f ppm (%.2f of its uncertainty)\n", s, r * 1e6, u * 1e6, t, d, d / (u * 1e6)
      exit !(u * 1e6 <= 2 && d <= 2 * u * 1e6) }' || fail "$serial: the drift is not within twice its uncertainty, or that is over 2 ppm"
  awk -v r="$r" -v u="$u" -v t="${drifts[i - 1]}" 'BEGIN { d = r * 1e6 - t; if (d < 0) d = -d; exit !(d <= u * 1e6) }' &&
    within=$((within + 1))
done
echo "$within of 8 drifts within their 95 % uncertainty"
# Eight 95 % intervals all hold only two times in three by chance; six or more hold in 99.4 %.
[ $within -ge 6 ] || fail "only $within of 8 drifts within their uncertainty"
echo "offsets at $(elapsed "$start") s:"
check_offsets
echo "what kivrtc drift says of them:"
TZ=UTC KIV_RTC_SYSROOT="$work/root" "$kivrtc" drift --all --state-dir "$work/state" | sed 's/^/  /'
[ ! -s "$work/kivrtc.err" ] || grep -v "not synchronised" "$work/kivrtc.err" | head -5
echo "end to end passed in $(elapsed "$start") s"
