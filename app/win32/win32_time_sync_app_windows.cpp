#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/app_texts.h"
#include "app/win32/win32_accessibility.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_catalog.h"
#include "app/win32/win32_main_window.h"
#include "app/win32/win32_port_select_dialog.h"
#include "app/win32/win32_single_instance.h"
#include "app/win32/win32_time_sync_app.h"
#include "platform/wide_text.h"
#include "port/windows_port_layer.h"

namespace kiv {

void ProgramBaseName(char* name, std::size_t size) {
  wchar_t path[MAX_PATH]{};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring_view base = path;
  if (const auto slash = base.find_last_of(L"\\/"); slash != std::wstring_view::npos)
    base.remove_prefix(slash + 1);
  if (const auto dot = base.rfind(L'.'); dot != std::wstring_view::npos) base = base.substr(0, dot);
  const std::string utf8 = Utf8FromWide(base);
  std::size_t length = std::min(utf8.size(), size - 1);
  // Not inside a character.
  while (length > 0 && length < utf8.size() && (utf8[length] & 0xC0) == 0x80) --length;
  std::memcpy(name, utf8.data(), length);
  name[length] = '\0';
}

Win32TimeSyncApp::Win32TimeSyncApp()
    : ports_(new PortLayer(MakeWindowsPortLayer(this))),
      prober_(*ports_, ParallelProber::SystemPorts, this, ProcessSequence()),
      link_(*ports_, ProcessSequence()),
      setting_(LookUpClockSetPassword(UserSettingsPath(), ShippedSettingsPath())),
      connection_(*ports_, link_, *this, *this, this),
      recorder_(connection_, clock_, PlacesOf(*ports_),
                WindowStateDirectory([this](const std::string& line) { SayOnStderr(line); }),
                [this](const std::string& line) { SayOnStderr(line); }) {
  connection_.SetMachineProber(&prober_);
  ProgramBaseName(appName_, sizeof appName_);
}

void Win32TimeSyncApp::SayOnStderr(const std::string& line) const {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::string text =
      std::string(appName_[0] != '\0' ? appName_ : "kivRtcUtil") + ": " + line + "\n";
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Win32TimeSyncApp::~Win32TimeSyncApp() = default;

bool Win32TimeSyncApp::InitInstance() {
  InstallLanguage(PickUserLanguage());
  // One window per session: a later copy raises the first and ends (status 0).
  Win32SingleInstance instance;
  if (!instance.First()) {
    instance.RaiseFirst();
    return false;
  }
  // The list view of "Port Select" is a common control (version 6, by the manifest).
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const AccessibilityApartment apartment;
  {
    Win32MainWindow window(
        {link_, connection_, clock_, setting_.password, setting_.problem, appName_, *this});
    window.Clocks().SetSetObserver(&recorder_);
    if (!window.DoModal(&instance)) ReportNoWindow(window.CreateError());
  }
  connection_.CloseCurrentPort();
  link_.CloseLinkLock();
  recorder_.Finish();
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
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(appName_).c_str(),
              MB_OK | MB_ICONERROR);
}

void Win32TimeSyncApp::ShowOwnerless(const char* text, const char* caption) {
  const TextCatalog& texts = ShownTexts();
  MessageBoxW(nullptr, WideFromUtf8(texts.Translate(text)).c_str(),
              caption != nullptr ? WideFromUtf8(texts.Translate(caption)).c_str() : nullptr, MB_OK);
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
