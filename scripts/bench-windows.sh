#!/usr/bin/env bash
# The Windows tool's clocks under Wine for a minute or more, in the form of bench/app_bench:
# cross-builds, makes a Wine prefix with its virtual desktop on a virtual X server, and runs
# build-windows/bench/app_bench_windows.exe, which starts kiv-rtc-sim.exe and kivRtcUtil.exe.
#   bash scripts/bench-windows.sh [SECONDS]     (default 65)
# Two runs: the first reads the fields every millisecond for the delays; the second every
# 100 ms for the tool's CPU share, as reading the fields that often costs the tool's thread
# about 4 % of a core under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-65}
# shellcheck source=scripts/windows-bench.sh
. scripts/windows-bench.sh
windows_bench_prepare
for poll in 1 100; do
  echo "=== fields read every $poll ms"
  KIV_BENCH_POLL_MS=$poll KIV_SCENARIO_TIMEOUT=$((seconds + 60)) windows_bench_run app_bench_windows "$seconds"
done
