#!/usr/bin/env bash
# The zip a Windows user downloads: exactly its files; each program stripped, terminal-server
# aware, importing only system DLLs, with a version resource that carries the project's version, company, copyright
# and product; the shipped settings beside the programs, and the factory password in no program
# but the simulated machine; the README names every program, the installer and the agent.
#   zip_test.sh ZIP PROBE.exe OBJDUMP VERSION SETTINGS COPYRIGHT
set -uo pipefail
zip=$1 probe=$2 objdump=$3 version=$4 settings=$5 copyright=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

programs="kiv-rtc-sim.exe kivRtcUtil.exe kivrtc-agent.exe kivrtc.exe"
expected=$(printf '%s\n' $programs LICENSE.txt README-windows.txt default_settings.ini | sort)
listed=$(unzip -Z1 "$zip" | sort)
[ "$listed" = "$expected" ] || fail "the zip holds"$'\n'"$listed"$'\n'"not"$'\n'"$expected"
unzip -q "$zip" -d "$work" || fail "cannot unpack $zip"

# What Windows itself provides; MinGW's own DLLs (libstdc++, libgcc, winpthread) are linked in.
system_dlls="advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleacc.dll
  oleaut32.dll setupapi.dll shell32.dll user32.dll winmm.dll"
for program in $programs; do
  file=$work/$program
  [ -f "$file" ] || continue
  sections=$("$objdump" -h "$file" | awk '$2 ~ /^\./ {print $2}')
  [ -n "$sections" ] || fail "$program: no sections read"
  debug=$(grep -E '^\.(debug|zdebug|stab)' <<<"$sections" | tr '\n' ' ')
  [ -z "$debug" ] || fail "$program has debug sections: $debug"
  headers=$("$objdump" -p "$file")
  grep -qw TERMINAL_SERVICE_AWARE <<<"$headers" || fail "$program lacks the terminal-server-aware flag"
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers")
  [ -n "$imports" ] || fail "$program: no imports read"
  for dll in $imports; do
    grep -qw "$dll" <<<"$system_dlls" || fail "$program imports $dll, not a system DLL"
  done
  echo "$program: $(stat -c %s "$file") bytes; imports $(echo $imports)"
done

# The programs read the password from the file beside them; only the simulated machine, whose
# firmware holds it, carries it.
shipped=$work/default_settings.ini
[ "$(tr -d '\r' <"$shipped")" = "$(cat "$settings")" ] || fail "default_settings.ini is not $settings"
grep -q $'\r$' "$shipped" || fail "default_settings.ini has no CRLF line ends"
factory=$(sed -n 's/^ClockSetPassword=//p' "$settings")
holders=$(cd "$work" && grep -laF -- "$factory" * | sort | paste -sd' ')
[ "$holders" = "default_settings.ini kiv-rtc-sim.exe" ] || fail "the factory password is in: $holders"

# The version strings as Windows reads them; the fixed version has four numbers.
IFS=. read -r major minor patch <<<"$version"
fixed=$major.${minor:-0}.${patch:-0}.0
names=()
for program in $programs; do names+=("Z:$(sed 's|/|\\|g' <<<"$work/$program")"); done
strings=$(bash "$here/../../../scripts/wine-run.sh" "$probe" version "${names[@]}" | tr -d '\r')
echo "$strings"
for program in $programs; do
  for want in "CompanyName=The kivRtcUtil developers" "FileVersion=$version" \
      "ProductVersion=$version" "ProductName=kivRtcUtil" "LegalCopyright=$copyright" \
      "OriginalFilename=$program" "Fixed=$fixed"; do
    grep -qF "\\$program: $want" <<<"$strings" || fail "$program's version resource lacks $want"
  done
done

readme=$work/README-windows.txt
for name in $programs kivRtcUtil-windows.msi '%LOCALAPPDATA%\kivRtcUtil\agent.log' \
    '%LOCALAPPDATA%\Programs\kivRtcUtil'; do
  grep -qF "$name" "$readme" || fail "README-windows.txt does not mention $name"
done

[ "$failures" = 0 ] && echo "zip: all checks passed"
exit $((failures > 0))
