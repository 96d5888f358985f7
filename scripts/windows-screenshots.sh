#!/usr/bin/env bash
# Takes the Windows window's screenshots for docs/ under Wine: the main window and "Port
# Select" at 96 and 144 DPI, and the box of each port that cannot be opened. Each view runs in
# a fresh copy of one prefix with kiv-rtc-sim.exe and the window driver, as the tests do.
#   windows-screenshots.sh [OUTDIR]   (default docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
KIV_JOBS=${KIV_JOBS:-5} bash scripts/build-windows.sh
tool=$PWD/build-windows/app/kivRtcUtil.exe
sim=$PWD/build-windows/simulator/kiv-rtc-sim.exe
driver=$PWD/build-windows/tests/windows/app/window_driver.exe
wine_bin=$(command -v wine64 || echo /usr/lib/wine/wine64)
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

work=$(mktemp -d -t kiv-shots.XXXXXX)
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
xvfb_pid="" sim_pid=""
stop_view() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  sim_pid=""
  "$server_bin" -k >/dev/null 2>&1 || true
  "$server_bin" -w >/dev/null 2>&1 || true
}
cleanup() {
  stop_view
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Room for the window at 144 DPI.
bash scripts/wine-gui-prefix.sh "$work/template" --size 1200x900
KIV_XVFB_SCREEN=1280x1024x24
export KIV_XVFB_SCREEN
source scripts/xvfb-display.sh
start_xvfb
source scripts/windows-sim.sh
source scripts/wine-prefix-copy.sh

# view FILE DPI DRIVER-VIEW BOX-TEXT SIM-ARGS...
view() {
  local file=$1 dpi=$2 driver_view=$3 text=$4
  shift 4
  export WINEPREFIX=$work/prefix
  rm -rf "$WINEPREFIX"
  copy_wine_prefix "$work/template" "$WINEPREFIX"
  start_windows_sim "$wine_bin" "$sim" "$work/sim.log" --register "$@" || exit 1
  local tool_win rect
  tool_win=$("$wine_bin" winepath -w "$tool" | tr -d '\r')
  KIV_SHOW_DPI=$dpi KIV_SHOW_TEXT=$text timeout 90 "$wine_bin" "$driver" "$driver_view" \
    "$tool_win" >"$work/driver.log" 2>&1 || true
  rect=$(tr -d '\r' <"$work/driver.log" | grep '^rect ' | tail -n1 || true)
  if [ -z "$rect" ]; then
    cat "$work/driver.log" >&2
    echo "windows-screenshots: $file did not show" >&2
    exit 1
  fi
  read -r _ x y w h <<<"$rect"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$file"
  echo "windows-screenshots: $out/$file (${w}x${h} at $dpi DPI)"
  stop_view
}

mkdir -p "$out"
view screenshot-windows-96dpi.png 96 show-main "" --machines 1
view screenshot-windows-144dpi.png 144 show-main "" --machines 1
view screenshot-windows-port-select-96dpi.png 96 show-port-select "" --machines 2
view screenshot-windows-port-select-144dpi.png 144 show-port-select "" --machines 2
view screenshot-windows-port-in-use.png 96 show-box "Cannot open" --machines 1 --fault 1:held-open
view screenshot-windows-access-denied.png 96 show-box "Cannot open" --machines 1 --fault 1:deny-open
view screenshot-windows-machine-gone.png 96 show-box "Cannot open" --machines 1 --fault 1:gone-at-open
