// Tells when a machine may have been plugged in: a descriptor that turns readable, and a
// look at what came. Nothing here probes or opens; the application decides what to do.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "port/sysroot.h"

namespace kiv {

class MachineMonitor {
 public:
  virtual ~MachineMonitor() = default;
  // False with Error() saying why when the platform gives no way to watch.
  virtual bool Start() = 0;
  // Wait on it for reading; -1 before Start or after it failed.
  virtual int Descriptor() const = 0;
  // Takes what has come, without waiting. True when something may have brought a machine
  // (an lpN node of the maker's vendor added, or too much came to tell).
  virtual bool TakeEvents() = 0;
  virtual std::string_view Error() const = 0;
};

// udev's monitor on the real root (its events come after udev applied its rules; the
// kernel's own when no udev daemon runs), inotify on the tree under KIV_RTC_SYSROOT.
std::unique_ptr<MachineMonitor> MakeMachineMonitor(const Sysroot& sysroot);

// An event that udev reports for subsystem usbmisc: does it bring a machine? vendor is the
// idVendor of the USB device above it, empty when it has none.
bool IsMachineArrival(std::string_view action, std::string_view sysname, std::string_view vendor);

}  // namespace kiv
