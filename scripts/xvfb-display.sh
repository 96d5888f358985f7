# Sourced: starts Xvfb on a free display (it writes the number to fd 3) and exports DISPLAY;
# xvfb_pid names it for the caller's clean-up. Needs $work, a directory of the caller's.
# KIV_XVFB_SCREEN: its screen (default 800x600x24).
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${KIV_XVFB_SCREEN:-800x600x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  exec 3>&-
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}
