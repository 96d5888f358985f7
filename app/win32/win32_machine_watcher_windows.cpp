#include "app/win32/win32_machine_watcher.h"
// After windows.h, which it builds on.
#include <dbt.h>

#include "port/interface_path.h"
#include "port/usb_printer_interface_windows.h"

namespace kiv {

namespace {

// Well away from the clock timers' ids.
constexpr UINT_PTR SettleTimer = 0x4b56;
// Posted by the configuration manager's callback, which runs on a thread of its own.
constexpr UINT NoticeMessage = WM_APP + 0x4b;

// The configuration manager's notification interface (Windows 8 and later), as documented:
// a filter for one device interface class and the event data of an interface change.
constexpr DWORD FilterDeviceInterface = 0;
constexpr DWORD InterfaceArrival = 0;
constexpr DWORD InterfaceRemoval = 1;
constexpr DWORD ConfigSuccess = 0;
constexpr std::size_t MaxDeviceIdLength = 200;

struct NotifyFilter {
  DWORD cbSize;
  DWORD flags;
  DWORD filterType;
  DWORD reserved;
  union {
    GUID interfaceClass;
    HANDLE target;
    WCHAR instanceId[MaxDeviceIdLength];
  } u;
};

struct NotifyEventData {
  DWORD filterType;
  DWORD reserved;
  GUID interfaceClass;
  WCHAR symbolicLink[1];
};

using NotifyCallback = DWORD(CALLBACK*)(void* notification, void* context, DWORD action,
                                        NotifyEventData* data, DWORD size);
using RegisterNotification = DWORD(WINAPI*)(NotifyFilter* filter, void* context,
                                            NotifyCallback callback, void** notification);
using UnregisterNotification = DWORD(WINAPI*)(void* notification);

HMODULE ConfigManager() {
  static HMODULE module = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

template <class Function>
Function LookUp(const char* name) {
  HMODULE module = ConfigManager();
  if (module == nullptr) return nullptr;
  // Through void*, the way a looked-up function is cast to its real type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A wide path of the maker's vendor, whatever its case.
bool OursWide(const WCHAR* path) {
  char narrow[256];
  std::size_t n = 0;
  for (; path[n] != 0; ++n) {
    if (n + 1 >= sizeof narrow) return false;
    narrow[n] = path[n] < 0x80 ? static_cast<char>(path[n]) : '?';
  }
  return MatchesVendorAnyCase({narrow, n});
}

DWORD CALLBACK OnConfigNotice(void*, void* context, DWORD action, NotifyEventData* data, DWORD) {
  if ((action == InterfaceArrival || action == InterfaceRemoval) && data != nullptr &&
      OursWide(data->symbolicLink))
    PostMessageW(static_cast<HWND>(context), NoticeMessage, 0, 0);
  return ERROR_SUCCESS;
}

}  // namespace

Win32MachineWatcher::~Win32MachineWatcher() {
  Stop();
}

bool Win32MachineWatcher::Start(HWND window, std::string& why) {
  Stop();
  window_ = window;
  if (const auto registerNotification = LookUp<RegisterNotification>("CM_Register_Notification")) {
    NotifyFilter filter{};
    filter.cbSize = sizeof filter;
    filter.filterType = FilterDeviceInterface;
    filter.u.interfaceClass = UsbPrinterInterface;
    if (registerNotification(&filter, window, OnConfigNotice, &notification_) == ConfigSuccess) {
      way_ = "CM_Register_Notification";
      return true;
    }
    notification_ = nullptr;
  }
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = UsbPrinterInterface;
  registration_ = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (registration_ == nullptr) {
    why =
        "RegisterDeviceNotificationW failed (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  way_ = "RegisterDeviceNotificationW";
  return true;
}

void Win32MachineWatcher::Enable(std::function<void()> onChange) {
  onChange_ = std::move(onChange);
  enabled_ = true;
  // What came while the window set itself up.
  if (pending_) AskAgainSoon();
}

void Win32MachineWatcher::Stop() {
  if (notification_ != nullptr) {
    // Waits for a callback that runs; the callback only posts.
    if (const auto unregister = LookUp<UnregisterNotification>("CM_Unregister_Notification"))
      unregister(notification_);
    notification_ = nullptr;
  }
  if (registration_ != nullptr) UnregisterDeviceNotification(registration_);
  registration_ = nullptr;
  if (window_ != nullptr) KillTimer(window_, SettleTimer);
  enabled_ = pending_ = false;
  onChange_ = nullptr;
  window_ = nullptr;
}

bool Win32MachineWatcher::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DEVICECHANGE: {
      if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) return false;
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
          OursWide(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name))
        Noticed();
      return true;
    }
    case NoticeMessage:
      Noticed();
      return true;
    case WM_TIMER:
      if (wParam != SettleTimer) return false;
      KillTimer(window_, SettleTimer);
      if (enabled_ && onChange_) onChange_();
      return true;
    default:
      return false;
  }
}

void Win32MachineWatcher::Noticed() {
  if (window_ == nullptr) return;
  if (!enabled_) {
    pending_ = true;
    return;
  }
  AskAgainSoon();
}

void Win32MachineWatcher::AskAgainSoon() {
  // Each notice starts the settling time again, so a burst gives one look.
  if (window_ != nullptr) SetTimer(window_, SettleTimer, MachineSettleMilliseconds, nullptr);
}

}  // namespace kiv
