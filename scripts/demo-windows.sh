#!/usr/bin/env bash
# Cross-builds the Windows programs and opens kivRtcUtil.exe under Wine against kiv-rtc-sim.exe,
# whose machines it finds through SetupAPI, in a temporary Wine prefix.
#
#   bash scripts/demo-windows.sh                  one simulated machine
#   bash scripts/demo-windows.sh --machines 2     two: "Port Select" first
#   bash scripts/demo-windows.sh --machines 0     none: "No KIV Device Found"
#   bash scripts/demo-windows.sh --screenshot F   where the screenshot goes without a display
#                                                 (default build-windows/demo-screenshot.png)
#
# With a display (DISPLAY set) the window opens in Wine's virtual desktop there and the demo ends
# when the tool ends. Without one it runs under Xvfb, saves a screenshot of the window and ends.
# The build leaves build-windows/kivRtcUtil-windows.zip and kivRtcUtil-windows.msi beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

machines=1
screenshot=build-windows/demo-screenshot.png
while [ $# -gt 0 ]; do
  case "$1" in
    --machines) machines=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "demo-windows: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

KIV_JOBS=${KIV_JOBS:-5} bash scripts/build-windows.sh
tool=$PWD/build-windows/app/kivRtcUtil.exe
sim=$PWD/build-windows/simulator/kiv-rtc-sim.exe
driver=$PWD/build-windows/tests/windows/app/window_driver.exe

echo "demo-windows: build-windows/kivRtcUtil-windows.zip and build-windows/kivRtcUtil-windows.msi"

work=$(mktemp -d -t kiv-demo-windows.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine_bin=$(command -v wine64 || echo /usr/lib/wine/wine64)
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
xvfb_pid="" sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  "$server_bin" -k >/dev/null 2>&1 || true
  "$server_bin" -w >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "demo-windows: making a Wine prefix in $WINEPREFIX"
bash scripts/wine-gui-prefix.sh "$WINEPREFIX"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  source scripts/xvfb-display.sh
  start_xvfb
fi

if [ "$machines" -gt 0 ]; then
  [ -f "$sim" ] || { echo "demo-windows: $sim was not built" >&2; exit 1; }
  source scripts/windows-sim.sh
  start_windows_sim "$wine_bin" "$sim" "$work/sim.log" --register --machines "$machines" || exit 1
  echo "demo-windows: $(grep ': ready' "$work/sim.log")"
fi

tool_win=$("$wine_bin" winepath -w "$tool" | tr -d '\r')
if [ "$headless" = 0 ]; then
  echo "demo-windows: opening kivRtcUtil.exe; close its window to end the demo"
  "$wine_bin" "$tool"
  exit 0
fi

# Without a display: the driver starts the tool, closes its start-up boxes (or marks the first
# row of "Port Select") and says where the window is; the screenshot is cut to it.
view=show-main
[ "$machines" -ge 2 ] && view=show-port-select
timeout 90 "$wine_bin" "$driver" "$view" "$tool_win" >"$work/driver.log" 2>&1 || true
rect=$(tr -d "\r" <"$work/driver.log" | grep "^rect " | tail -n1 || true)
[ -n "$rect" ] || cat "$work/driver.log" >&2
[ -n "$rect" ] || { echo "demo-windows: the window did not show" >&2; exit 1; }
read -r _ x y w h <<<"$rect"
mkdir -p "$(dirname "$screenshot")"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$screenshot"
echo "demo-windows: screenshot saved to $screenshot"
