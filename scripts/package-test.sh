#!/usr/bin/env bash
# Installs the Debian packages from build-deb/ (scripts/build-packages.sh) into a fresh Debian 12
# root (scripts/debian-root.sh: debootstrap minbase, from the mirror apt uses here), apt resolving their
# dependencies, then starts the installed kiv-rtc-sim and the installed kivRtcUtil inside it
# against a virtual X display of the host, and checks that the tool asked the simulated machine
# for its ID and read its clock. Only the bare root is cached (see scripts/debian-root.sh).
# Needs root and the network; without them it says why and exits 0 (a skip).
#   KIV_PKGTEST_SECONDS=S  how long the tool runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "package-test: $*"; }
skip() { say "skipped: $*"; exit 0; }

source scripts/debian-root.sh
debian_root_usable || skip "$root_unusable"
debs=(build-deb/kivrtcutil_*.deb build-deb/kiv-rtc-sim_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { say "no $deb: run scripts/build-packages.sh first" >&2; exit 1; }
done
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done

seconds=${KIV_PKGTEST_SECONDS:-5}
out=$PWD/build-pkgtest
mkdir -p "$out"
root=$(mktemp -d "$out/root.XXXXXX")
pids=()
cleanup() {
  local pid m
  for ((m = ${#pids[@]} - 1; m >= 0; m--)); do kill "${pids[m]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  debian_root_end "$root"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
# Long steps run in the background so that a signal (the caller's time limit) ends them too.
run() {
  "$@" &
  local pid=$! status=0
  pids+=("$pid")
  wait "$pid" || status=$?
  unset 'pids[-1]'
  return "$status"
}
# A desktop whose user starts the window has a locale (Debian's installer sets one); the
# fresh-machine step is where the programs meet none.
debian_root_in "$root" LANG=C.UTF-8

start=$SECONDS
run debian_root_make "$root" "$out/debootstrap.log" || exit 1
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
debian_root_mount "$root"
t=$SECONDS
run "${in_root[@]}" apt-get update -qq >"$out/apt.log" 2>&1
run "${in_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  "${debs[@]/#build-deb//tmp/debs}" >>"$out/apt.log" 2>&1 || {
  tail -n 30 "$out/apt.log" >&2
  say "apt-get install of the packages failed (log: $out/apt.log)" >&2
  exit 1
}
say "installed $(cd "$root/tmp/debs" && echo *) with their dependencies in $((SECONDS - t)) s"
for f in /usr/bin/kivRtcUtil /usr/bin/kiv-rtc-sim /usr/share/applications/io.github.kivrtcutil.KivRtcUtil.desktop \
  /usr/share/metainfo/io.github.kivrtcutil.KivRtcUtil.metainfo.xml /usr/share/man/man1/kivRtcUtil.1.gz \
  /usr/share/icons/hicolor/256x256/apps/io.github.kivrtcutil.KivRtcUtil.png; do
  [ -e "$root$f" ] || { say "the installed packages lack $f" >&2; exit 1; }
done
rules=$("${in_root[@]}" dpkg -L kivrtcutil | grep '/rules.d/60-kiv-rtc.rules$') ||
  { say "the package has no udev rule" >&2; exit 1; }

# The host's virtual display; its socket is bound into the root.
mkdir -p /tmp/.X11-unix
debian_root_bind "$root" /tmp/.X11-unix
work=$out
source scripts/xvfb-display.sh
start_xvfb 640x360x24 || exit 1
pids+=("$xvfb_pid")
display=$DISPLAY

"${in_root[@]}" kiv-rtc-sim --sysroot /tmp/sim --machines 1 --trace /tmp/sim.trace >"$out/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ': ready' "$out/sim.log" && break; sleep 0.05; done
grep -q ': ready' "$out/sim.log" || { say "the installed kiv-rtc-sim did not start: $(cat "$out/sim.log")" >&2; exit 1; }
mkdir -p "$root/tmp/runtime" && chmod 700 "$root/tmp/runtime"
"${in_root[@]}" env DISPLAY="$display" KIV_RTC_SYSROOT=/tmp/sim XDG_RUNTIME_DIR=/tmp/runtime kivRtcUtil \
  >"$out/app.log" 2>&1 &
app=$!
pids+=("$app")
sleep "$seconds"
kill -0 "$app" 2>/dev/null || { say "the installed kivRtcUtil ended early: $(cat "$out/app.log")" >&2; exit 1; }
DISPLAY=$display import -window root "$out/screenshot.png"
trace=$root/tmp/sim.trace
if ! grep -q ' GetDevID [0-9a-f]* replied' "$trace" || ! grep -q ' ReadRTC [0-9a-f]* replied' "$trace"; then
  say "the tool did not talk to the simulated machine; trace:" >&2
  cat "$trace" >&2
  exit 1
fi
say "the installed kivRtcUtil asked the installed kiv-rtc-sim: $(grep -c ' GetDevID ' "$trace") GetDevID," \
  "$(grep -c ' ReadRTC ' "$trace") ReadRTC in $seconds s (udev rule at $rules; screenshot $out/screenshot.png)"

# kivrtc's metrics through the textfile collector of Debian's node_exporter, installed beside the
# package with a policy-rc.d that starts no service, and run by hand on 127.0.0.1 and a free port.
# The window lets go of the machine first: it serves one client at a time.
kill "$app" && wait "$app" 2>/dev/null || true
t=$SECONDS
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
run "${in_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  prometheus-node-exporter >>"$out/apt.log" 2>&1 || {
  tail -n 30 "$out/apt.log" >&2
  say "apt-get install prometheus-node-exporter failed (log: $out/apt.log)" >&2
  exit 1
}
# What systemd-tmpfiles makes at boot from the package's kivrtc.conf (no systemd in this root).
conf=$root/usr/lib/tmpfiles.d/kivrtc.conf
[ -f "$conf" ] || { say "the package has no tmpfiles.d/kivrtc.conf" >&2; exit 1; }
while read -r type path mode _ _ _ target; do
  case "$type" in
    d) mkdir -p "$root$path" && chmod "$mode" "$root$path" ;;
    f) : >"$root$path" && chmod "$mode" "$root$path" ;;
    L) mkdir -p "$(dirname "$root$path")" && ln -sfn "$target" "$root$path" ;;
  esac
done < <(grep -v '^#' "$conf")
"${in_root[@]}" env KIV_RTC_SYSROOT=/tmp/sim kivrtc offset --all --state-dir /tmp/kivrtc-state \
  --metrics-file /run/kivrtc/kivrtc.prom >"$out/kivrtc.log" 2>&1 ||
  { say "the installed kivrtc failed: $(cat "$out/kivrtc.log")" >&2; exit 1; }
port=$((20000 + RANDOM % 40000))
while (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((20000 + RANDOM % 40000)); done
"${in_root[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:$port --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory=/var/lib/prometheus/node-exporter \
  >"$out/node-exporter.log" 2>&1 &
pids+=($!)
page=""
for _ in $(seq 100); do page=$(curl -sf "http://127.0.0.1:$port/metrics") && break; sleep 0.1; done
grep -qx 'node_textfile_scrape_error 0' <<<"$page" &&
  grep -q '^kivrtc_machine_up{port="USB000",product="a001",serial="SIM0001"} 1$' <<<"$page" &&
  grep -q '^kivrtc_clock_offset_seconds{port="USB000",product="a001",serial="SIM0001"} ' <<<"$page" || {
  say "node_exporter does not show kivrtc's series without a scrape error:" >&2
  grep -E '^(kivrtc|node_textfile)' <<<"$page" >&2
  cat "$out/node-exporter.log" >&2
  exit 1
}
say "node_exporter (installed beside the package) shows $(grep -c '^kivrtc_' <<<"$page") kivrtc series through" \
  "the package's link, node_textfile_scrape_error 0, in $((SECONDS - t)) s"
say "passed in $((SECONDS - start)) s"
