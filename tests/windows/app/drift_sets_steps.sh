# Sourced by run_window_scenario.sh --steps: the Win32 window's "Sync Time" and "Reset RTC"
# between kivrtc.exe's offsets, over minutes of shifted time. The simulator follows
# KIV_SCENARIO_SHIFT; kivrtc.exe and the driver (with the tool it starts) run under libfaketime
# at the shift of their start, their wall clock alone. The machine drifts KIV_DRIFT_PPM; after the two presses the
# drift that kivrtc.exe tells from the state in %LOCALAPPDATA%\kivRtcUtil must be within 2 ppm
# of it, with the window's sync counted and no set left for the estimator to find.
# Exit 77 (skipped) without libfaketime.
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
if [ ! -e "$faketime_lib" ]; then
  echo "skipped: libfaketime is not installed (apt-get install faketime)"
  return 77
fi
shift_s=0
advance() {
  shift_s=$((shift_s + $1))
  python3 -c 'import struct, sys; open(sys.argv[1], "r+b").write(struct.pack("<q", int(sys.argv[2]) * 1000000))' \
    "$KIV_SCENARIO_SHIFT" "$shift_s"
}
# Only the wall clock: Wine's waits run on the steady clock, which its server (started by the
# simulator, not shifted) shares with every program.
under_shift() {
  LD_PRELOAD=$faketime_lib FAKETIME=+$shift_s FAKETIME_CACHE_DURATION=86400 FAKETIME_DONT_RESET=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}
kivrtc_win=$(wine_path "$KIV_KIVRTC_EXE")
offsets() {
  local i
  for i in 1 2; do
    under_shift timeout 60 "$wine_bin" "$kivrtc_win" offset >"$work/offset.out" 2>&1 ||
      { cat "$work/offset.out"; return 1; }
    echo "ok   at +${shift_s} s: $(tr -d '\r' <"$work/offset.out" | grep offset)"
    advance 300
  done
}
# What kivrtc.exe tells of the drift now, held to the truth: within 2 ppm, the window's sync
# counted, no set left unrecorded.
drift_holds() {
  under_shift timeout 60 "$wine_bin" "$kivrtc_win" drift --json >"$work/drift.json" 2>"$work/drift.err" ||
    { cat "$work/drift.err"; return 1; }
  python3 - "$work/drift.json" "$KIV_DRIFT_PPM" "$1" <<'PY'
import json, sys
machine = json.load(open(sys.argv[1]))["machines"][0]
truth = float(sys.argv[2])
rate = machine["rate_ppm"]
print("note after the window's %s: drift %+.3f +/- %.3f ppm over %.0f s (true %+.0f): %+.3f ppm off"
      % (sys.argv[3], rate, machine["rate_uncertainty_ppm"], machine["span_s"], truth, rate - truth))
checks = [(abs(rate - truth) <= 2, "the drift within 2 ppm of the truth"),
          (machine["syncs"] == 1, "the window's sync counted (%d)" % machine["syncs"]),
          (machine["unrecorded_sets"] == [], "no set left unrecorded (%s)" % machine["unrecorded_sets"])]
for held, what in checks:
    print(("ok   " if held else "FAIL ") + what)
sys.exit(0 if all(held for held, _ in checks) else 1)
PY
}
drift_steps() {
  offsets || return 1
  under_shift run_driver drift-sync || return 1
  advance 300
  offsets || return 1
  drift_holds "sync" || return 1
  under_shift run_driver drift-reset || return 1
  advance 300
  offsets || return 1
  drift_holds "sync and reset"
}
drift_steps
