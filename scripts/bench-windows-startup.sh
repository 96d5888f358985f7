#!/usr/bin/env bash
# The Win32 window's start-up under Wine with 1, 2, 4 and 8 machines (silent and slow ones too), in the form of
# build/bench/startup_bench: cross-builds, makes a Wine prefix with its virtual desktop on a
# virtual X server, and runs build-windows/bench/startup_bench_windows.exe, which starts
# kiv-rtc-sim.exe and kivRtcUtil.exe for every case.
#   bash scripts/bench-windows-startup.sh [RUNS]     (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
KIV_JOBS=${KIV_JOBS:-5} bash scripts/build-windows.sh
prefix=$(mktemp -d -t kiv-bench-prefix.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
bash scripts/wine-gui-prefix.sh "$prefix/p"
KIV_SCENARIO_TIMEOUT=$((runs * 8 * 15 + 60)) \
  bash tests/windows/app/run_window_scenario.sh --template "$prefix/p" \
  --driver build-windows/bench/startup_bench_windows.exe --tool build-windows/app/kivRtcUtil.exe \
  --scenario "$runs"
