#!/usr/bin/env bash
# The shipped settings as installed: `cmake --install` into a folder of the test's own, then the
# installed kivrtc and the window (tests/app/installed_window_probe.cpp, copied beside the
# installed kivRtcUtil) against a simulated machine that holds the factory password, with no
# other source of a password than the installed file:
#   - the file is installed readable by every user, the same as resources/default_settings.ini,
#     and the units' factory password file holds its value;
#   - no installed program carries the password: only those two files hold it;
#   - kivrtc (also through a link from elsewhere) and the window set the machine with it (kivrtc
#     with reset, which sends at once; the window's Sync Time is the sync);
#   - an edited file is what counts; a missing file, or a directory in its place, leaves no
#     password: kivrtc exits 2 with its error, the window says why and disables Sync Time,
#     and nothing is set; the user's settings file or KIV_CLOCK_SET_PASSWORD still do;
#   - no output (--help, --version, any error) shows the password (diagnose: in
#     tests/cli/kivrtc_program_test.cpp).
#   installed_settings_test.sh SOURCE_DIR BUILD_DIR SIM WINDOW_PROBE
set -uo pipefail
src=$1 build=$2 sim=$3 probe=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-installed.XXXXXX") || exit 1
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

factory=$(sed -n 's/^ClockSetPassword=//p' "$src/resources/default_settings.ini")
[ -n "$factory" ] || { echo "no ClockSetPassword in resources/default_settings.ini"; exit 1; }

# A prefix that is not the configured one; DESTDIR keeps the absolute paths (node_exporter's
# link) inside the test's folder too.
DESTDIR=$work/root cmake --install "$build" --prefix /opt/kiv >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
prefix=$work/root/opt/kiv
shipped=$prefix/share/kivrtcutil/default_settings.ini
[ -f "$shipped" ] || { echo "FAIL: the install has no $shipped"; exit 1; }
[ "$(stat -c %a "$shipped")" = 644 ] || fail "$shipped is mode $(stat -c %a "$shipped"), not 644"
cmp -s "$shipped" "$src/resources/default_settings.ini" || fail "$shipped is not resources/default_settings.ini"
[ "$(head -n1 "$prefix/share/kivrtc/clock-set-password")" = "$factory" ] ||
  fail "the units' factory password file does not hold the shipped settings' value"
holders=$(cd "$work/root" && grep -rlaF -- "$factory" . | sort | paste -sd' ')
[ "$holders" = "./opt/kiv/share/kivrtc/clock-set-password ./opt/kiv/share/kivrtcutil/default_settings.ini" ] ||
  fail "the installed files that hold the factory password: $holders"
cp "$probe" "$prefix/bin/"
probe=$prefix/bin/$(basename "$probe")

mkdir -p "$work/sim" "$work/home" "$work/state" "$work/config/kivRtcUtil" "$work/elsewhere"
chmod 755 "$work"
chmod 700 "$work/home"
"$sim" --sysroot "$work/sim" --machines 1 --clock 1:2001-01-01T00:00:00 --trace "$work/trace" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  grep -q ': ready' "$work/sim.log" 2>/dev/null && break
  sleep 0.05
done
grep -q ': ready' "$work/sim.log" || { echo "the simulator did not start: $(cat "$work/sim.log")"; exit 1; }

# Nothing but the installed file gives a password: no variable, no user's file.
run() { # run NAME PROGRAM ARGS...: its exit status in $status, its output in $work/NAME.out/.err
  local name=$1
  shift
  env -u KIV_CLOCK_SET_PASSWORD -u XDG_CONFIG_HOME HOME="$work/home" XDG_STATE_HOME="$work/state" \
    XDG_RUNTIME_DIR="$work/home" KIV_RTC_SYSROOT="$work/sim" QT_QPA_PLATFORM=offscreen TZ=UTC \
    "${extra[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  status=$?
}
sets() { grep -c SetRTCDirect "$work/trace"; }
expect() { # expect NAME STATUS SETS [TEXT]: how the run ended, the sets it made, what stderr says
  local name=$1 want=$2 made=$(($(sets) - before)) text=${4:-}
  [ "$status" = "$want" ] || fail "$name: exit $status, not $want: $(cat "$work/$name.err")"
  [ "$made" = "$3" ] || fail "$name: $made sets, not $3"
  [ -z "$text" ] || grep -qxF -- "$text" "$work/$name.err" || fail "$name: stderr lacks \"$text\": $(cat "$work/$name.err")"
}
extra=()
missing="kivrtc: The settings file $shipped cannot be used: it does not exist."

before=$(sets); run reset "$prefix/bin/kivrtc" reset --yes; expect reset 0 1
ln -s "$prefix/bin/kivrtc" "$work/elsewhere/kivrtc"
before=$(sets); run linked "$work/elsewhere/kivrtc" reset --yes; expect linked 0 1
before=$(sets); run window "$probe"
expect window 0 1
grep -qx 'sync: enabled' "$work/window.out" && grep -qx 'box: Time Sync OK' "$work/window.out" ||
  fail "the window did not set the machine with the installed password: $(cat "$work/window.out" "$work/window.err")"

# The file is read when the program runs: another value there is what the machine refuses.
cp "$shipped" "$work/shipped.ini"
sed -i 's/^ClockSetPassword=.*/ClockSetPassword=not-the-machines/' "$shipped"
before=$(sets); run edited "$prefix/bin/kivrtc" reset --yes
expect edited 1 1
grep -q 'the machine refused the ClockSetPassword' "$work/edited.err" || fail "edited: $(cat "$work/edited.err")"

rm "$shipped"
before=$(sets); run missing "$prefix/bin/kivrtc" reset --yes; expect missing 2 0 "$missing"
before=$(sets); run missing-window "$probe"
expect missing-window 0 0
grep -qx 'sync: disabled' "$work/missing-window.out" &&
  grep -qxF "box: ${missing#kivrtc: }\\nSync Time and Reset RTC are disabled for this run." "$work/missing-window.out" ||
  fail "the window without the shipped file: $(cat "$work/missing-window.out" "$work/missing-window.err")"
mkdir "$shipped"
before=$(sets); run directory "$prefix/bin/kivrtc" reset --yes
expect directory 2 0 "kivrtc: The settings file $shipped cannot be used: it is a directory."
rmdir "$shipped"

# The user's own file, or the variable, needs no shipped file.
printf '[General]\nClockSetPassword=%s\n' "$factory" >"$work/config/kivRtcUtil/kivRtcUtil.conf"
extra=(XDG_CONFIG_HOME="$work/config")
before=$(sets); run user-file "$prefix/bin/kivrtc" reset --yes; expect user-file 0 1
extra=(KIV_CLOCK_SET_PASSWORD="$factory")
before=$(sets); run variable "$prefix/bin/kivrtc" reset --yes; expect variable 0 1
extra=()
cp "$work/shipped.ini" "$shipped"

# Any user may read it (the desktop user's window does).
if command -v setpriv >/dev/null; then
  setpriv --reuid=65534 --regid=65534 --clear-groups head -c1 "$shipped" >/dev/null 2>&1 ||
    fail "another user cannot read $shipped"
fi

# What the programs print.
run help "$prefix/bin/kivrtc" --help
run version "$prefix/bin/kivrtc" --version
run window-help "$prefix/bin/kivRtcUtil" --help
run window-version "$prefix/bin/kivRtcUtil" --version
shown=$(cd "$work" && grep -laF -- "$factory" ./*.out ./*.err | paste -sd' ')
[ -z "$shown" ] || fail "the password is printed in $shown"

[ "$failures" = 0 ] && echo "installed settings: all checks passed"
exit $((failures > 0))
