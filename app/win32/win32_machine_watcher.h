// Machines plugged in and out, for the Win32 main window: device-interface arrivals and
// removals of the USB printer interface class. CM_Register_Notification where cfgmgr32 has it
// (looked up at run time: neither MinGW-w64's headers nor older systems have it), otherwise
// RegisterDeviceNotificationW on the window itself. Only paths of the maker's vendor count,
// and a burst of them settles into one notice.
#pragma once

#include <functional>
#include <string>

#include "app/win32/win32_api.h"
#include "app/window_seams.h"

namespace kiv {

class Win32MachineWatcher final : public MachineWatcher {
 public:
  Win32MachineWatcher() = default;
  ~Win32MachineWatcher() override;
  Win32MachineWatcher(const Win32MachineWatcher&) = delete;
  Win32MachineWatcher& operator=(const Win32MachineWatcher&) = delete;

  // Registers for the window's notices; what comes from now on is kept until Enable. False,
  // with why said, when the system gives no way to watch.
  bool Start(HWND window, std::string& why);
  // From here on onChange runs (from the window's messages) once a burst has settled.
  void Enable(std::function<void()> onChange);
  // No notice and no settled burst after this.
  void Stop();

  // The window's messages that belong to the watcher; true when the message was one.
  bool Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void AskAgainSoon() override;

  // How the notices come, for a diagnostic: "CM_Register_Notification" or
  // "RegisterDeviceNotificationW"; empty before Start.
  const char* Way() const { return way_; }

 private:
  void Noticed();

  HWND window_ = nullptr;
  void* notification_ = nullptr;  // HCMNOTIFICATION
  HDEVNOTIFY registration_ = nullptr;
  const char* way_ = "";
  bool enabled_ = false;
  bool pending_ = false;  // a notice came before Enable
  std::function<void()> onChange_;
};

}  // namespace kiv
