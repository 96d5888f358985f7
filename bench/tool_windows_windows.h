// kivRtcUtil.exe started as the user starts it, and its windows watched from outside: what the
// Windows benches share.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <type_traits>

namespace kiv::bench {

// The tool's captions and fields hold ASCII only.
inline std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Starts the program at path with no arguments, as a double-click does.
inline bool StartTool(const char* path, PROCESS_INFORMATION& tool) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::string command = std::string("\"") + path + "\"";
  return CreateProcessA(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &tool) != 0;
}

template <typename Seen>
struct WindowLook {
  DWORD pid;
  Seen* seen;
};

template <typename Seen>
BOOL CALLBACK LookAtWindow(HWND window, LPARAM param) {
  auto& look = *reinterpret_cast<WindowLook<Seen>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != look.pid || !IsWindowVisible(window)) return TRUE;
  wchar_t text[64]{};
  InternalGetWindowText(window, text, 64);
  (*look.seen)(window, Narrow(text));
  return TRUE;
}

// Calls seen(window, title) for each visible top-level window of process pid. The title comes
// from the window server (InternalGetWindowText), so looking costs the tool's thread nothing.
template <typename Seen>
void ForEachWindowOf(DWORD pid, Seen&& seen) {
  using Plain = std::remove_reference_t<Seen>;
  WindowLook<Plain> look{pid, &seen};
  EnumWindows(LookAtWindow<Plain>, reinterpret_cast<LPARAM>(&look));
}

}  // namespace kiv::bench
