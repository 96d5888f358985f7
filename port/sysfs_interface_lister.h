// The usblp interfaces that sysfs lists under class/usbmisc, as lp0, lp1, ... lp126.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "port/interface_lister.h"
#include "port/sysroot.h"

namespace kiv {

// The N of "lpN", written without leading zeros; nullopt for any other name.
std::optional<int> LpIndexOf(std::string_view name);

// Index N is lpN: its port number is N and its node is N (dev/usb/lpN). An lpN counts
// when its device link leads to an interface of class 07 whose USB device gives idVendor
// and idProduct; the device's serial, or its directory name without one, makes the path
// unique.
class SysfsInterfaceLister final : public InterfaceLister {
 public:
  explicit SysfsInterfaceLister(Sysroot sysroot);
  ~SysfsInterfaceLister() override;
  SysfsInterfaceLister(const SysfsInterfaceLister&) = delete;
  SysfsInterfaceLister& operator=(const SysfsInterfaceLister&) = delete;

  bool OpenSet() override;
  InterfaceLookup Interface(int index, InterfaceRecord& record) override;
  void CloseSet() override;
  std::string_view Error() const override { return error_; }

 private:
  Sysroot sysroot_;
  int classDirectory_ = -1;
  int highestIndex_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace kiv
