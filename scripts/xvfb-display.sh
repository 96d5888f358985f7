# shellcheck shell=bash
# Sourced: start_xvfb [WxHxD] starts Xvfb on a free display (it writes the number to fd 3, so no
# number is guessed) and exports DISPLAY; xvfb_pid names it for the caller's clean-up. Needs
# $work, a directory of the caller's. The screen: the argument, else KIV_XVFB_SCREEN, else
# 800x600x24.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1:-${KIV_XVFB_SCREEN:-800x600x24}}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; return 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}
