/*
 * Places the state directory under LOCALAPPDATA and answers Unknown for the clock.
 */
#include <windows.h>

#include <cwchar>

#include "drift/state_store.h"
#include "platform/wide_text.h"

namespace kiv::drift {

std::string DefaultStateDirectory(std::string& why) {
  wchar_t wide[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", wide, MAX_PATH);
  // 0 means unset or empty; for a value too long for the buffer the call returns the size it
  // needs.
  if (n == 0 || n >= MAX_PATH) {
    why = "no state directory: give --state-dir, or set LOCALAPPDATA";
    return {};
  }
  return Utf8FromWide(std::wstring_view(wide, n)) + "\\kivRtcUtil";
}

// Windows tells no simple synchronised/unsynchronised state of its clock.
PcClockState PcClockSyncState() {
  return PcClockState::Unknown;
}

}  // namespace kiv::drift
