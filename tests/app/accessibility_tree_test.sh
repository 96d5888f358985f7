#!/usr/bin/env bash
# The window as a screen reader finds it: kivRtcUtil against two simulated machines on a virtual
# X server of its own, with a private D-Bus session bus and the accessibility bus on it, read
# over AT-SPI by accessibility_tree.py (Debian's python3-pyatspi). The checker prints both trees.
#   accessibility_tree_test.sh TOOL SIM
set -uo pipefail
tool=$1 sim=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-a11y.XXXXXX") || exit 1
xvfb_pid="" bus_pid="" launcher_pid="" sim_pid="" tool_pid=""
cleanup() {
  for pid in "$tool_pid" "$sim_pid" "$launcher_pid" "$bus_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits (at most about 10 s) until the file holds a line matching the pattern.
wait_for_line() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

source "$here/../../scripts/xvfb-display.sh"
start_xvfb || exit 1

# A session bus of this test's own, and the accessibility bus that screen readers use.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/bus.log" 2>&1 &
bus_pid=$!
wait_for_line "$work/bus" . || { echo "the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
launcher_pid=$!
ready=""
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && { ready=yes; break; }
  sleep 0.05
done
[ -n "$ready" ] || { echo "the accessibility bus did not start: $(cat "$work/launcher.log")" >&2; exit 1; }

# Machine 2's ID is UTF-8 outside Latin-1.
mkdir -p "$work/root"
"$sim" --sysroot "$work/root" --machines 2 --id "2:$(printf 'KIV-\303\234-\346\231\202\350\250\210')" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for_line "$work/sim.log" ': ready' || { echo "the simulator did not start: $(cat "$work/sim.log")" >&2; exit 1; }

# Qt exports its tree when a screen reader has said so in the desktop's settings, which this
# bare session has none of: the test, a client of its own, asks for it as Qt allows.
KIV_RTC_SYSROOT="$work/root" KIV_CLOCK_SET_PASSWORD=8065ztbn QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  "$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
/usr/bin/python3 "$here/accessibility_tree.py" "$tool_pid"
status=$?
if [ "$status" -ne 0 ]; then
  echo "--- kivRtcUtil"
  cat "$work/tool.log"
fi
# The checker closed the window from the keyboard: the tool ends by itself.
for _ in $(seq 100); do
  kill -0 "$tool_pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$tool_pid" 2>/dev/null; then
  echo "FAIL the tool still runs after Escape in its window"
  status=1
else
  wait "$tool_pid"
  tool_pid=""
fi
exit "$status"
