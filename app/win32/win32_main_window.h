// The main window as a Win32 dialog from template 102: the two clocks, "Sync Time" and the
// hidden "Reset RTC", on the same clock display as the Qt window.
#pragma once

#include <optional>
#include <string_view>

#include "app/clock_display.h"
#include "app/device_hotplug.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_machine_watcher.h"
#include "app/win32/win32_single_instance.h"
#include "app/win32/win32_window_timers.h"
#include "app/window_seams.h"

namespace kiv {

struct Win32MainWindowParts {
  Link& link;
  DeviceConnection& connection;
  ClockSource& clock;
  const ClockSetPassword& password;
  std::string_view passwordProblem;  // why the password cannot be used; empty when it can
  const char* appName;               // the caption of the window's boxes
  OwnerlessMessageBox& boxes;        // for the boxes of machines plugged in later
};

class Win32MainWindow final : public WindowControls {
 public:
  explicit Win32MainWindow(const Win32MainWindowParts& parts);
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  // Runs the window modally (DialogBoxParamA); returns when it has closed. instance learns
  // the window, for a later copy to raise. False when it could not be made at all;
  // CreateError() then has the system's error (0 when it gave none).
  bool DoModal(Win32SingleInstance* instance = nullptr);
  unsigned long CreateError() const { return createError_; }

  void SetWindowTitle(const char* text) override;
  void SetDlgItemText(int controlId, const char* text) override;
  void DisableControl(int controlId) override;
  void EnableControl(int controlId) override;
  void MessageBox(const char* text) override;

  HWND Window() const { return window_; }
  ClockDisplay& Clocks() { return clocks_; }

  // For DialogProcOf.
  void Attach(HWND window);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  BOOL OnInitDialog();
  void OnSysCommand(WPARAM command);
  bool OnPaint();
  void End(int result);
  // After the focused control was disabled.
  void KeepTheKeyboard();

  Link& link_;
  DeviceConnection& connection_;
  const char* appName_;
  std::string_view passwordProblem_;
  HICON icon_;
  HICON smallIcon_;
  OwnerlessMessageBox& boxes_;
  Win32SingleInstance* instance_ = nullptr;
  HWND window_ = nullptr;
  unsigned long createError_ = 0;
  Win32WindowTimers timers_;
  ClockDisplay clocks_;
  Win32MachineWatcher watcher_;
  std::optional<DeviceHotplug> hotplug_;
};

// Runs the About box (template 100) owned by owner.
void RunAboutBox(HWND owner);

}  // namespace kiv
