#!/usr/bin/env bash
# The Win32 window's start-up under Wine with 1, 2, 4 and 8 machines (silent and slow ones too), in the form of
# build/bench/startup_bench: cross-builds, makes a Wine prefix with its virtual desktop on a
# virtual X server, and runs build-windows/bench/startup_bench_windows.exe, which starts
# kiv-rtc-sim.exe and kivRtcUtil.exe for every case.
#   bash scripts/bench-windows-startup.sh [RUNS]     (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
# shellcheck source=scripts/windows-bench.sh
. scripts/windows-bench.sh
windows_bench_prepare
KIV_SCENARIO_TIMEOUT=$((runs * 8 * 15 + 60)) windows_bench_run startup_bench_windows "$runs"
