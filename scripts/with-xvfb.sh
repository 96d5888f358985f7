#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARGS...]: runs COMMAND with DISPLAY on a virtual X server of its own,
# started on a free display that Xvfb itself picks (scripts/xvfb-display.sh), and stops the
# server afterwards. The exit status is COMMAND's.
set -euo pipefail
work=$(mktemp -d -t kiv-xvfb.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/xvfb-display.sh"
start_xvfb
status=0
"$@" || status=$?
exit "$status"
