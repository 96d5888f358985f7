#!/usr/bin/env bash
# Runs one window scenario: a copy of the template prefix, a virtual X server of its own, the
# simulated machines when asked for, and the driver that starts and drives the tool.
#   run_window_scenario.sh --template DIR --driver DRIVER.exe --tool TOOL.exe --scenario NAME
#                          [--env NAME=VALUE]... [--sim SIM.exe [--sim-arg ARG]...]
#                          [--grains SHIM.dll] [--steps FILE]
# A --sim-arg --trace-sim gives the simulator a trace file, whose Windows path the driver finds
# in KIV_SCENARIO_TRACE; a --sim-arg --time-shift-sim a time-shift file (kiv-rtc-sim(1)
# --time-shift-file), at KIV_SCENARIO_SHIFT. --steps sources FILE instead of one driver run: it
# calls run_driver SCENARIO for each of its runs (the prefix, display and simulator are up).
# --grains runs a copy of the tool beside the grain shim as its winmm.dll (the KIV_GRAIN_*
# settings come with --env); the shim logs the timer periods to the file whose Windows path is
# KIV_GRAIN_LOG.
set -uo pipefail
template="" driver="" tool="" scenario="" sim="" grains="" steps=""
envs=() sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --template) template=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --sim-arg) sim_args+=("$2"); shift 2 ;;
    --grains) grains=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    *) echo "run_window_scenario: unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-window.XXXXXX") || exit 1
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine_bin=$(command -v wine64 || echo /usr/lib/wine/wine64)
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
xvfb_pid="" sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  "$server_bin" -k >/dev/null 2>&1
  "$server_bin" -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$(dirname "$0")/../../../scripts/wine-prefix-copy.sh"
copy_wine_prefix "$template" "$WINEPREFIX" || exit 1
# A path of this machine as the Windows programs name it (the steps file uses it too).
wine_path() { "$wine_bin" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# A display of its own.
source "$(dirname "$0")/../../../scripts/xvfb-display.sh"
start_xvfb || exit 1

for e in "${envs[@]}"; do export "${e?}"; done

if [ -n "$sim" ]; then
  for i in "${!sim_args[@]}"; do
    if [ "${sim_args[$i]}" = --trace-sim ]; then
      KIV_SCENARIO_TRACE=$(wine_path "$work/sim.trace")
      export KIV_SCENARIO_TRACE
      sim_args[$i]=--trace
      sim_args+=("$KIV_SCENARIO_TRACE")
    elif [ "${sim_args[$i]}" = --time-shift-sim ]; then
      export KIV_SCENARIO_SHIFT=$work/time-shift
      head -c 8 /dev/zero >"$KIV_SCENARIO_SHIFT"
      sim_args[$i]=--time-shift-file
      sim_args+=("$(wine_path "$KIV_SCENARIO_SHIFT")")
    fi
  done
  source "$(dirname "$0")/../../../scripts/windows-sim.sh"
  start_windows_sim "$wine_bin" "$sim" "$work/sim.log" "${sim_args[@]}" ||
    { echo "run_window_scenario: the simulator did not start (its output above)" >&2; exit 1; }
  # The driver times the tool against the simulator's plug lines.
  KIV_SIM_LOG=$(wine_path "$work/sim.log")
  export KIV_SIM_LOG
fi

if [ -n "$grains" ]; then
  mkdir -p "$work/tool" && cp "$tool" "$grains" "$work/tool/" || exit 1
  # The shipped settings, which the tool reads beside itself.
  cp "$(dirname "$tool")/default_settings.ini" "$work/tool/" || exit 1
  tool=$work/tool/$(basename "$tool")
  [ "$(basename "$grains")" = winmm.dll ] || mv "$work/tool/$(basename "$grains")" "$work/tool/winmm.dll"
  # Only the tool's folder holds a winmm.dll: every other program keeps Wine's own.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winmm=n,b"
  KIV_GRAIN_LOG=$(wine_path "$work/grains.log")
  export KIV_GRAIN_LOG
fi

tool_win=$(wine_path "$tool")
run_driver() { timeout "${KIV_SCENARIO_TIMEOUT:-100}" "$wine_bin" "$driver" "$1" "$tool_win"; }
if [ -n "$steps" ]; then
  source "$steps"
  status=$?
else
  run_driver "$scenario"
  status=$?
fi
[ -n "$sim" ] && { echo "--- simulator"; cat "$work/sim.log"; }
exit $status
