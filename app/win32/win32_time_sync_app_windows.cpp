#include <cstdio>
#include <cstring>

#include "app/app_texts.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_main_window.h"
#include "app/win32/win32_port_select_dialog.h"
#include "app/win32/win32_single_instance.h"
#include "app/win32/win32_time_sync_app.h"
#include "platform/wide_text.h"
#include "port/windows_port_layer.h"

namespace kiv {

void ProgramBaseName(char* name, std::size_t size) {
  char path[MAX_PATH]{};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  std::size_t length = std::strlen(base);
  if (const char* dot = std::strrchr(base, '.')) length = static_cast<std::size_t>(dot - base);
  if (length >= size) length = size - 1;
  std::memcpy(name, base, length);
  name[length] = '\0';
}

Win32TimeSyncApp::Win32TimeSyncApp()
    : ports_(new PortLayer(MakeWindowsPortLayer(this))),
      prober_(*ports_, ParallelProber::SystemPorts, this, ProcessSequence()),
      link_(*ports_, ProcessSequence()),
      setting_(LookUpClockSetPassword(UserSettingsPath())),
      connection_(*ports_, link_, *this, *this, this) {
  connection_.SetMachineProber(&prober_);
  ProgramBaseName(appName_, sizeof appName_);
}

Win32TimeSyncApp::~Win32TimeSyncApp() = default;

bool Win32TimeSyncApp::InitInstance() {
  // One window per session: a later copy raises the first and ends (status 0).
  Win32SingleInstance instance;
  if (!instance.First()) {
    instance.RaiseFirst();
    return false;
  }
  // The list view of "Port Select" is a common control (version 6, by the manifest).
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  {
    Win32MainWindow window(
        {link_, connection_, clock_, setting_.password, setting_.problem, appName_, *this});
    if (!window.DoModal(&instance)) ReportNoWindow(window.CreateError());
  }
  connection_.CloseCurrentPort();
  link_.CloseLinkLock();
  return false;
}

// Said where it can still be seen: on stderr for whoever started the tool, and in a box for
// a desktop that can show one.
void Win32TimeSyncApp::ReportNoWindow(unsigned long error) {
  exitCode_ = 1;
  char text[160];
  if (error != 0)
    std::snprintf(text, sizeof text, "The main window cannot be created (Windows error %lu).",
                  error);
  else
    std::snprintf(text, sizeof text, "The main window cannot be created.");
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    char line[sizeof text + sizeof appName_ + 4];
    const int n = std::snprintf(line, sizeof line, "%s: %s\n", appName_, text);
    DWORD written = 0;
    if (n > 0) WriteFile(err, line, static_cast<DWORD>(n), &written, nullptr);
  }
  MessageBoxA(nullptr, text, appName_, MB_OK | MB_ICONERROR);
}

void Win32TimeSyncApp::ShowOwnerless(const char* text, const char* caption) {
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(),
              caption != nullptr ? WideFromUtf8(caption).c_str() : nullptr, MB_OK);
}

void Win32TimeSyncApp::RunPortSelect() {
  Win32PortSelectDialog dialog(connection_);
  dialog.DoModal();
}

void Win32TimeSyncApp::NotifyWriteTimeout() {
  ShowOwnerless(WriteTimeoutText, nullptr);
}

std::string_view Win32TimeSyncApp::DiscoveryError() const {
  return ports_->DiscoveryError();
}

std::int32_t Win32TimeSyncApp::MachinesBeyondTable() const {
  return ports_->LeftOutForRoom();
}

}  // namespace kiv
