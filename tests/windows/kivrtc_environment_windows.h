// What the tests of kivrtc.exe and kivrtc-agent.exe set before they start them: local time in
// UTC for them and the simulator alike, so that the trace's two clocks compare directly, and
// the user's settings and password kept out.
#pragma once

#include <windows.h>

#include <string>

namespace kiv::test {

inline std::string TempDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof path, path);
  return std::string(path, n);
}

inline void UseUtcAndNoUserPassword() {
  SetEnvironmentVariableA("TZ", "UTC");
  SetEnvironmentVariableA("APPDATA", (TempDirectory() + "kivrtc-no-settings").c_str());
  SetEnvironmentVariableA("KIV_CLOCK_SET_PASSWORD", nullptr);
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", nullptr);
}

}  // namespace kiv::test
