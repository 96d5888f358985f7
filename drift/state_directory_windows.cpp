#include <windows.h>

#include <cwchar>

#include "drift/state_store.h"

namespace kiv::drift {

std::string DefaultStateDirectory(std::string& why) {
  wchar_t wide[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", wide, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    why = "no state directory: give --state-dir, or set LOCALAPPDATA";
    return {};
  }
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), path.data(), bytes, nullptr, nullptr);
  return path + "\\kivRtcUtil";
}

// Windows tells no simple synchronised/unsynchronised state of its clock.
PcClockState PcClockSyncState() {
  return PcClockState::Unknown;
}

}  // namespace kiv::drift
