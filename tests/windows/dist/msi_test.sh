#!/usr/bin/env bash
# The per-user installer under Wine, in a prefix of its own: its tables; an install of an older
# build; the upgrade to this one (one uninstall entry, the new files, the shortcut, the agent
# started from the Run key's program, the installed kivrtc.exe and agent finding the shipped
# settings beside them); then the uninstall leaves nothing of ours.
#   msi_test.sh MSI OLDER_MSI OLDER_VERSION STAGE PROBE.exe VERSION
set -uo pipefail
msi=$1 older=$2 older_version=$3 stage=$4 probe=$5 version=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
}

# msiinfo prints CRLF line ends.
table() { msiinfo export "$1" "$2" | tr -d '\r'; }
echo "== msiinfo tables"
tables=$(msiinfo tables "$msi" | tr -d '\r')
echo "$tables" | tr '\n' ' '; echo
for t in Shortcut Registry Upgrade File Component Feature CustomAction; do
  grep -qx "$t" <<<"$tables" || fail "the MSI has no $t table"
done
for t in Shortcut Registry Upgrade CustomAction; do echo "== $t"; table "$msi" "$t" | tail -n +4; done
# A custom action that runs as the system (NoImpersonate, 0x800) must be deferred (InScript,
# 0x400): an immediate one runs as the user whatever its flags say.
actions=0
while IFS=$'\t' read -r action type _; do
  [ -n "$action" ] || continue
  actions=$((actions + 1))
  [ $((type & 0x800)) = 0 ] || [ $((type & 0x400)) != 0 ] ||
    fail "custom action $action is NoImpersonate without InScript (type $type)"
done < <(table "$msi" CustomAction | tail -n +4)
check "custom actions" 3 "$actions"
product_code=$(table "$msi" Property | awk -F'\t' '$1 == "ProductCode" {print $2}')
older_code=$(table "$older" Property | awk -F'\t' '$1 == "ProductCode" {print $2}')
upgrade_code=$(table "$msi" Property | awk -F'\t' '$1 == "UpgradeCode" {print $2}')
check "the older build's upgrade code" "$upgrade_code" \
  "$(table "$older" Property | awk -F'\t' '$1 == "UpgradeCode" {print $2}')"
check "the product version" "$version" "$(table "$msi" Property | awk -F'\t' '$1 == "ProductVersion" {print $2}')"
[ "$product_code" != "$older_code" ] || fail "both builds have the product code $product_code"
# Per user: ALLUSERS is not set, and the summary's word count (msiinfo: "Source") has bit 3,
# "no elevation needed".
table "$msi" Property | grep -q '^ALLUSERS' && fail "ALLUSERS is set"
words=$(msiinfo suminfo "$msi" | tr -d '\r' | awk '/^Source: / {print $2}')
[ -n "$words" ] && [ $((words & 8)) = 8 ] || fail "the package asks for elevation (word count $words)"
# The simulator stays out.
table "$msi" File | grep -qi 'kiv-rtc-sim' && fail "the MSI holds the simulator"

wine_bin=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
[ -x /usr/lib/wine/wine64 ] && wine_bin=/usr/lib/wine/wine64
server_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEARCH=win64
unset DISPLAY
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kiv-msi.XXXXXX") || exit 1
export WINEPREFIX
cleanup() {
  "$server_bin" -k >/dev/null 2>&1 || true
  "$server_bin" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$output"
}
trap cleanup EXIT
# A copy of the test run's new prefix (scripts/wine-run.sh --template), else one made here.
if [ -n "${KIV_WINE_TEMPLATE:-}" ] && [ -f "$KIV_WINE_TEMPLATE/system.reg" ]; then
  source "$(dirname "$0")/../../../scripts/wine-prefix-copy.sh"
  copy_wine_prefix "$KIV_WINE_TEMPLATE" "$WINEPREFIX" || exit 1
fi
"$wine_bin" wineboot --init >/dev/null 2>&1 || { echo "Wine cannot start"; exit 1; }
"$server_bin" -w

wine_path() { "$wine_bin" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# Into a file, not a pipe: the agent that msiexec starts would hold a pipe open.
output=$WINEPREFIX.out
run() {
  timeout 120 "$wine_bin" "$@" </dev/null >"$output" 2>&1
  local code=$?
  tr -d '\r' <"$output"
  return $code
}
reg_value() { # reg_value KEY NAME: the data, or nothing
  "$wine_bin" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '{ line = $0; sub(/^ +/, "", line) } index(line, n "    ") == 1 {
      sub(/^[^ ]+( [^ ]+)*    REG_[A-Z_]+    /, "", line); print line }'
}
profile=$("$wine_bin" winepath -u 'C:\users\'"$(whoami)" 2>/dev/null | tr -d '\r')
local_dir=$profile/AppData/Local
install_dir=$local_dir/Programs/kivRtcUtil
start_menu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The uninstall entries named kivRtcUtil that a user sees: in the user's hive, and the
# installer's own (which Wine keeps in the machine's) unless it is a hidden system component.
entries() {
  local user machine
  user=$("$wine_bin" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName    REG_SZ    kivRtcUtil$')
  machine=$("$wine_bin" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
    tr -d '\r' | awk '/^HKEY/ { if (named && !hidden) n++; named = hidden = 0 }
      /DisplayName    REG_SZ    kivRtcUtil$/ { named = 1 }
      /SystemComponent    REG_DWORD    0x1$/ { hidden = 1 }
      END { if (named && !hidden) n++; print n + 0 }')
  echo "$user $machine"
}

installed_files() { (cd "$install_dir" 2>/dev/null && ls | sort | paste -sd' '); }

log=$local_dir/kivRtcUtil/agent.log
# The process of the agent that started last ("agent 1.0 starts (process N)").
agent_process() {
  tr -d '\r' <"$log" 2>/dev/null | sed -n 's/.* starts (process \([0-9]*\))$/\1/p' | tail -n1
}
wait_for_start() { # the install starts its agent without waiting for it: one not seen before
  for _ in $(seq 100); do
    [ -n "$(agent_process)" ] && [ "$(agent_process)" != "${1:-}" ] && return
    sleep 0.2
  done
}

echo "== install $older_version"
run msiexec /i "$(wine_path "$older")" /qn || fail "msiexec /i (older) failed"
wait_for_start
check "the agent after the install" "agent runs" "$(run "$probe" agent)"
older_agent=$(agent_process)
check "the older build's files" "LICENSE.txt README-windows.txt default_settings.ini kivRtcUtil.exe kivrtc-agent.exe kivrtc.exe" "$(installed_files)"
check "the older build's uninstall entry" "$older_version" "$(reg_value "$uninstall\\$older_code" DisplayVersion)"

echo "== upgrade to $version"
run msiexec /i "$(wine_path "$msi")" /qn || fail "msiexec /i failed"
check "the files" "LICENSE.txt README-windows.txt default_settings.ini kivRtcUtil.exe kivrtc-agent.exe kivrtc.exe" "$(installed_files)"
for f in kivRtcUtil.exe kivrtc.exe kivrtc-agent.exe README-windows.txt LICENSE.txt default_settings.ini; do
  cmp -s "$stage/$f" "$install_dir/$f" || fail "$f is not this build's"
done
check "uninstall entries a user sees (the user's, the installer's own)" "1 0" "$(entries)"
"$wine_bin" reg query "$uninstall\\$older_code" >/dev/null 2>&1 && fail "the older entry stays"
win_dir='C:\users\'"$(whoami)"'\AppData\Local\Programs\kivRtcUtil\'
key="$uninstall\\$product_code"
check "DisplayName" "kivRtcUtil" "$(reg_value "$key" DisplayName)"
check "DisplayVersion" "$version" "$(reg_value "$key" DisplayVersion)"
check "Publisher" "The kivRtcUtil developers" "$(reg_value "$key" Publisher)"
check "DisplayIcon" "${win_dir}kivRtcUtil.exe,0" "$(reg_value "$key" DisplayIcon)"
check "InstallLocation" "$win_dir" "$(reg_value "$key" InstallLocation)"
check "UninstallString" "MsiExec.exe /X$product_code" "$(reg_value "$key" UninstallString)"
size=$(reg_value "$key" EstimatedSize)
bytes=$(cat "$install_dir"/* | wc -c)
check "EstimatedSize (KiB)" "$(( (bytes + 1023) / 1024 ))" "$((size))"
check "the Run value" "\"${win_dir}kivrtc-agent.exe\"" "$(reg_value "$run_key" 'kivRtcUtil agent')"

lnk=$start_menu/kivRtcUtil.lnk
[ -f "$lnk" ] || fail "no Start-menu shortcut at $lnk"
shortcut=$(run "$probe" shortcut "$(wine_path "$lnk")")
echo "$shortcut"
check "the shortcut's target" "target=${win_dir}kivRtcUtil.exe" "$(grep '^target=' <<<"$shortcut")"
check "the shortcut's working directory" "workdir=${win_dir%\\}" "$(grep '^workdir=' <<<"$shortcut" | sed 's/\\$//')"
help_lnk="$start_menu/kivRtcUtil help.lnk"
[ -f "$help_lnk" ] || fail "no Start-menu help entry at $help_lnk"
check "the help entry's target" "target=${win_dir}README-windows.txt" \
  "$(run "$probe" shortcut "$(wine_path "$help_lnk")" | grep '^target=')"

# The upgrade stopped the older agent before its files went (else the new one would have
# ended as the session's second) and started the new one. Wine runs the older product's
# removal without UPGRADINGPRODUCTCODE, so there it takes the log too.
wait_for_start "$older_agent"
check "the agent after the upgrade" "agent runs" "$(run "$probe" agent)"
echo "== agent.log"; tr -d '\r' <"$log" 2>/dev/null
[ -n "$(agent_process)" ] && [ "$(agent_process)" != "$older_agent" ] ||
  fail "the agent that runs after the upgrade is the older one (process $older_agent)"

# The installed kivrtc.exe takes the password from the settings beside it: with no machine
# attached it gets as far as looking for one (exit 3), not stopping at the password (exit 2).
# The agent's checks at its start went the same way.
said=$(run "$install_dir/kivrtc.exe" reset --yes)
code=$?
check "the installed kivrtc.exe reset without a machine (its exit code)" 3 "$code"
grep -q 'cannot be used' <<<"$said" && fail "the installed kivrtc.exe: $said"
tr -d '\r' <"$log" 2>/dev/null | grep 'cannot be used' && fail "the installed agent lacks its password"

echo "== uninstall"
run msiexec /x "$product_code" /qn || fail "msiexec /x failed"
check "the agent after the uninstall" "no agent" "$(run "$probe" agent)"
[ -e "$log" ] && fail "the agent's log stays"
[ -e "$install_dir" ] && fail "$install_dir stays: $(ls -A "$install_dir" | paste -sd' ')"
[ -e "$local_dir/Programs" ] && fail "$local_dir/Programs stays"
[ -e "$local_dir/kivRtcUtil" ] && fail "the agent's log directory stays: $(ls -A "$local_dir/kivRtcUtil" | paste -sd' ')"
[ -e "$lnk" ] && fail "the shortcut stays"
[ -e "$help_lnk" ] && fail "the help entry stays"
check "uninstall entries after the uninstall" "0 0" "$(entries)"
"$wine_bin" reg query "$key" >/dev/null 2>&1 && fail "the uninstall key $key stays"
"$wine_bin" reg query 'HKCU\Software\kivRtcUtil' >/dev/null 2>&1 && fail "HKCU\\Software\\kivRtcUtil stays"
check "the Run value after the uninstall" "" "$(reg_value "$run_key" 'kivRtcUtil agent')"
grep -rqi "$product_code\|$older_code" "$WINEPREFIX"/user.reg && fail "user.reg still names a product code"

[ "$failures" = 0 ] && echo "msi: all checks passed"
exit $((failures > 0))
