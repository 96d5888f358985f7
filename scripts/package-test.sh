#!/usr/bin/env bash
# Installs the Debian packages from build-deb/ (scripts/build-packages.sh) into a fresh Debian 12
# root (scripts/debian-root.sh: debootstrap minbase, from the mirror apt uses here), apt resolving their
# dependencies (systemd and sudo beside them, as on a user's PC), then in that root:
# - the installed kivRtcUtil against the installed kiv-rtc-sim on a virtual X display of the
#   host: it asked the simulated machine for its ID and read its clock;
# - the shipped settings in /usr/share/kivrtcutil, readable by a desktop user, the one place the
#   programs take the factory password from (no packaged program carries it), and the
#   installed kivrtc setting the simulated machine with it;
# - node_exporter's link to kivrtc's metrics, with node_exporter installed after the package and
#   before it (the package purged and installed again), the real systemd-tmpfiles run as at
#   boot each time, and the metrics read through node_exporter's textfile collector;
# - the plug-in unit's command with the packaged factory password, no site password given;
# - the quick path of the Linux desktop and the site administrator's pages, their commands run
#   as the pages give them (tests/dist/page_steps.py), and the example Ansible playbook with
#   --connection=local.
# Only the bare root is cached (see scripts/debian-root.sh). Needs root and the network; without
# them it says why and exits 0 (a skip).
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
# No service starts in the root (node_exporter's package would start one).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# apt_in_root MESSAGE ARGS...: apt-get -y -q ARGS in the root, its output to apt.log; on a
# failure the log's end and MESSAGE, and the test ends.
apt_in_root() {
  local message=$1
  shift
  run "${in_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >>"$out/apt.log" 2>&1 || {
    tail -n 30 "$out/apt.log" >&2
    say "$message" >&2
    exit 1
  }
}
apt_in_root "apt-get install of the packages failed (log: $out/apt.log)" \
  install "${debs[@]/#build-deb//tmp/debs}" systemd sudo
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
sim=$!
pids+=("$sim")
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

# The window lets go of the machine first: it serves one client at a time.
kill "$app" && wait "$app" 2>/dev/null || true
in_root_sh() { "${in_root[@]}" bash -c "$1"; }

# The shipped settings: the package's file, which any user may read, holds the factory password
# that the units' file holds too; no program carries it, and kivrtc, with no other password
# given, sets the machine with it.
shipped=/usr/share/kivrtcutil/default_settings.ini
[ "$(stat -c '%a %U' "$root$shipped")" = "644 root" ] && cmp -s "$root$shipped" resources/default_settings.ini ||
  { say "the package's $shipped is not resources/default_settings.ini, mode 644: $(stat -c '%a %U' "$root$shipped")" >&2; exit 1; }
in_root_sh "setpriv --reuid=nobody --regid=nogroup --clear-groups head -c1 $shipped >/dev/null" ||
  { say "a user cannot read $shipped" >&2; exit 1; }
factory=$(sed -n 's/^ClockSetPassword=//p' "$root$shipped")
[ "$(head -n1 "$root/usr/share/kivrtc/clock-set-password")" = "$factory" ] ||
  { say "/usr/share/kivrtc/clock-set-password is not the shipped settings' password" >&2; exit 1; }
holders=$(cd "$root" && grep -laF -- "$factory" usr/bin/kivRtcUtil usr/bin/kivrtc || true)
[ -z "$holders" ] || { say "the packaged programs carry the factory password: $holders" >&2; exit 1; }
printed=$(in_root_sh "mkdir -p /tmp/no-home && env -u KIV_CLOCK_SET_PASSWORD HOME=/tmp/no-home \
  XDG_STATE_HOME=/tmp/no-home KIV_RTC_SYSROOT=/tmp/sim kivrtc reset --yes" 2>&1) &&
  grep -q ' SetRTCDirect [0-9a-f]* status 0 set ' "$trace" ||
  { say "the installed kivrtc did not set the machine with the shipped password: $printed" >&2; exit 1; }
say "the shipped settings: $shipped, $(stat -c '%a %U' "$root$shipped"); kivrtc with them: $printed"

# node_exporter's textfile collector on 127.0.0.1 and a free port, through the package's link:
# below the kernel's range for connections' local ends (32768 up), where no client takes it.
port=$((20000 + RANDOM % 12000))
while (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((20000 + RANDOM % 12000)); done
textfile_seen() {
  local page="" n
  for n in $(seq 100); do page=$(curl -sf "http://127.0.0.1:$port/metrics") && break; sleep 0.1; done
  grep -qx 'node_textfile_scrape_error 0' <<<"$page" &&
    grep -q '^kivrtc_machine_up{port="USB000",product="a001",serial="SIM0001"} 1$' <<<"$page" &&
    grep -q '^kivrtc_clock_offset_seconds{port="USB000",product="a001",serial="SIM0001"} ' <<<"$page" || {
    say "$1: node_exporter does not show kivrtc's series without a scrape error:" >&2
    grep -E '^(kivrtc|node_textfile)' <<<"$page" >&2
    cat "$out/node-exporter.log" >&2
    return 1
  }
  say "$1: node_exporter shows $(grep -c '^kivrtc_' <<<"$page") kivrtc series, node_textfile_scrape_error 0"
}
# What the boot does with the package's tmpfiles.d (the real systemd-tmpfiles), then the
# metrics timer's command, then node_exporter reading them through the link.
boot_and_metrics() {
  local printed status=0
  printed=$("${in_root[@]}" systemd-tmpfiles --create /usr/lib/tmpfiles.d/kivrtc.conf 2>&1) || status=$?
  say "$1: systemd-tmpfiles --create kivrtc.conf: exit $status${printed:+, printed: $printed}"
  [ "$status" -eq 0 ] && [ -z "$printed" ] || { say "$1: systemd-tmpfiles refused the package's tmpfiles.d" >&2; return 1; }
  [ "$(readlink "$root/var/lib/prometheus/node-exporter/kivrtc.prom")" = /run/kivrtc/kivrtc.prom ] || {
    say "$1: no link /var/lib/prometheus/node-exporter/kivrtc.prom -> /run/kivrtc/kivrtc.prom:" \
      "$(ls -l "$root/var/lib/prometheus/node-exporter/" 2>&1)" >&2
    return 1
  }
  say "$1: the link is there, with $(in_root_sh 'stat -c "%n of %U" /var/lib/prometheus \
    /var/lib/prometheus/node-exporter' | paste -sd ',' | sed 's/,/, /')"
  "${in_root[@]}" env KIV_RTC_SYSROOT=/tmp/sim kivrtc offset --all --state-dir /tmp/kivrtc-state \
    --metrics-file /run/kivrtc/kivrtc.prom >"$out/kivrtc.log" 2>&1 ||
    { say "$1: the installed kivrtc failed: $(cat "$out/kivrtc.log")" >&2; return 1; }
  textfile_seen "$1"
}

t=$SECONDS
# node_exporter after the package.
apt_in_root "apt-get install prometheus-node-exporter failed (log: $out/apt.log)" \
  install --no-install-recommends prometheus-node-exporter
"${in_root[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:$port --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory=/var/lib/prometheus/node-exporter \
  >"$out/node-exporter.log" 2>&1 &
pids+=($!)
boot_and_metrics "node_exporter installed after kivrtcutil" || exit 1
# node_exporter before the package: the package purged and installed again.
apt_in_root "apt-get purge kivrtcutil failed" purge kivrtcutil
for gone in /var/lib/prometheus/node-exporter/kivrtc.prom /etc/kivrtc; do
  [ ! -e "$root$gone" ] && [ ! -L "$root$gone" ] || { say "the purge left $gone" >&2; exit 1; }
done
apt_in_root "apt-get install kivrtcutil again failed" \
  install /tmp/debs/"$(basename build-deb/kivrtcutil_*.deb)"
boot_and_metrics "node_exporter installed before kivrtcutil" || exit 1
say "node_exporter's link in both orders of installation: $((SECONDS - t)) s"

# The plug-in unit's own command as systemd runs it with no site password: the credentials are
# the files of /etc/kivrtc (none) and the packaged factory password, which a simulated machine
# (its default) holds, with its clock far off so that the setting is sealed and sent.
kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
"${in_root[@]}" kiv-rtc-sim --sysroot /tmp/sim-unit --machines 1 --clock 1:2001-01-01T00:00:00 \
  --trace /tmp/sim-unit.trace >"$out/sim-unit.log" 2>&1 &
sim=$!
pids+=("$sim")
for _ in $(seq 100); do grep -q ': ready' "$out/sim-unit.log" && break; sleep 0.05; done
t=$SECONDS
[ "$(stat -c '%a %U' "$root/usr/share/kivrtc/clock-set-password")" = "600 root" ] ||
  { say "the packaged factory password is not root's alone: $(stat -c '%a %U' "$root/usr/share/kivrtc/clock-set-password")" >&2; exit 1; }
unit=$root/lib/systemd/system/kivrtc-sync@.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
grep -q '^LoadCredential=site:/etc/kivrtc$' "$unit" &&
  grep -q '^LoadCredential=factory-clock-set-password:/usr/share/kivrtc/clock-set-password$' "$unit" ||
  { say "the plug-in unit does not load the credentials this test gives it" >&2; exit 1; }
credentials=/tmp/credentials
in_root_sh "rm -rf $credentials && install -d -m 700 $credentials &&
  for f in /etc/kivrtc/*; do [ -f \"\$f\" ] && cp \"\$f\" $credentials/site_\${f##*/}; done;
  cp /usr/share/kivrtc/clock-set-password $credentials/factory-clock-set-password"
command=${exec_start//%i/lp0}
command=${command//\$\{CREDENTIALS_DIRECTORY\}/$credentials}
command=${command//\/dev\/usb\/lp0//tmp/sim-unit/dev/usb/lp0}
printed=$(in_root_sh "KIV_RTC_SYSROOT=/tmp/sim-unit STATE_DIRECTORY=/tmp/kivrtc-state $command" 2>&1) ||
  { say "the plug-in unit's command failed with the packaged password: $printed" >&2; exit 1; }
grep -q '; set; residual' <<<"$printed" && grep -q ' SetRTCDirect [0-9a-f]* status 0 set ' "$root/tmp/sim-unit.trace" ||
  { say "the plug-in unit's command did not set the machine: $printed" >&2; exit 1; }
say "the plug-in unit's command with the packaged factory password: $(grep -v 'not synchronised' <<<"$printed") ($((SECONDS - t)) s)"
kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true

# The pages' quick paths, as a newcomer types them; the admin page's node_exporter is the one above.
t=$SECONDS
for page in linux-desktop site-admin; do
  python3 tests/dist/page_steps.py "docs/$page.md" --root "$root" --cwd /tmp/debs \
    --replace "localhost:9100=127.0.0.1:$port" -- "${in_root[@]}" || {
    say "docs/$page.md is not what the installed packages do (above)" >&2
    exit 1
  }
done
say "the pages' quick paths: $((SECONDS - t)) s"

# The example playbook, on this PC, as the administrator's page says to try it first.
t=$SECONDS
apt_in_root "apt-get install ansible-core failed" install --no-install-recommends ansible-core python3-apt
in_root_sh "rm -f /etc/kivrtc/clock-set-password && systemctl disable kivrtc-sync.timer kivrtc-metrics.timer" \
  >>"$out/ansible.log" 2>&1
in_root_sh "umask 077 && echo 'rolled-out secret' >/tmp/site-password"
ansible_start=$SECONDS
in_root_sh "cd /tmp/debs && ansible-playbook --connection=local -i localhost, \
  /usr/share/doc/kivrtcutil/examples/kivrtc-playbook.yml \
  -e kivrtc_deb=./$(basename build-deb/kivrtcutil_*.deb) -e kivrtc_password_file=/tmp/site-password" \
  >"$out/ansible.log" 2>&1 || { cat "$out/ansible.log" >&2; say "the example playbook failed" >&2; exit 1; }
recap=$(grep '^localhost' "$out/ansible.log" | tail -n 1)
[[ $recap == *" failed=0 "* ]] || { cat "$out/ansible.log" >&2; say "the playbook's recap: $recap" >&2; exit 1; }
[ "$(in_root_sh 'stat -c "%a %U" /etc/kivrtc/clock-set-password; cat /etc/kivrtc/clock-set-password')" = \
  "$(printf '600 root\nrolled-out secret')" ] ||
  { say "the playbook did not put the site's password in /etc/kivrtc, root's alone" >&2; exit 1; }
[ "$(in_root_sh 'systemctl is-enabled kivrtc-sync.timer kivrtc-metrics.timer' | tr '\n' ' ')" = "enabled enabled " ] ||
  { say "the playbook did not enable the timers" >&2; exit 1; }
grep -q 'rolled-out secret' "$out/ansible.log" && { say "the playbook logged the password" >&2; exit 1; }
say "the example playbook: $(tr -s ' ' <<<"$recap") in $((SECONDS - ansible_start)) s" \
  "(with installing ansible-core $((SECONDS - t)) s)"
say "passed in $((SECONDS - start)) s"
