#!/usr/bin/env bash
# Builds the tool and the simulator, starts the simulated machine and opens kivRtcUtil against it.
#
#   bash scripts/demo.sh                  one simulated machine: the tool connects by itself
#   bash scripts/demo.sh --machines 2     two machines: the tool shows "Port Select" first
#   bash scripts/demo.sh --screenshot F   where the screenshot goes without a display
#                                         (default build/demo-screenshot.png)
#   bash scripts/demo.sh --seconds S      how long the window runs without a display (default 5)
#
# With a display (DISPLAY set) the window opens there and the demo ends when it is closed.
# Without one the window runs under Xvfb for a few seconds and a screenshot is saved.
set -euo pipefail
cd "$(dirname "$0")/.."

machines=1
screenshot=build/demo-screenshot.png
seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --machines) machines=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the demo runs: the tests, when configured, are left to scripts/test.sh.
cmake --build build -j "$(nproc)" --target kivRtcUtil kiv-rtc-sim

work=$(mktemp -d -t kiv-demo.XXXXXX)
sim_pid=""
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The simulated machines: a sysfs tree and device sockets under $work/root.
mkdir -p "$work/root"
build/simulator/kiv-rtc-sim --sysroot "$work/root" --machines "$machines" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q ': ready' "$work/sim.log" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.05
done
grep -q ': ready' "$work/sim.log" || { echo "demo: the simulated machine did not start" >&2; exit 1; }
echo "demo: $(grep ': ready' "$work/sim.log")"
export KIV_RTC_SYSROOT="$work/root"

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: opening kivRtcUtil; close its window to end the demo"
  build/app/kivRtcUtil
  exit 0
fi

# No display: a virtual one, a few seconds of the running window, and a screenshot.
source scripts/xvfb-display.sh
start_xvfb 640x360x24
# A small window manager, so that the screenshot shows the title bar as a desktop would. Under a
# UTF-8 locale twm wants a font set that no Debian font package of the X server here gives, and
# ends at once.
LC_ALL=C twm >"$work/twm.log" 2>&1 &
wm_pid=$!
build/app/kivRtcUtil >"$work/app.log" 2>&1 &
app_pid=$!
sleep "$seconds"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
convert "$screenshot" -trim +repage "$screenshot"  # only the windows, not the empty screen
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
echo "demo: no display, so kivRtcUtil ran under Xvfb for ${seconds} s; screenshot: $screenshot"
