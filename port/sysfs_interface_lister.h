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
// and idProduct, and its node dev/usb/lpN is a machine's (a usblp character device; under a
// test root a socket or character device). Under a test root a link or ".." that leads out of
// the tree counts as missing. The device's serial, or its directory name without one, makes
// the path unique; it is escaped (AppendEscapedSerial), and one that does not fit the path
// that way gives way to the directory name too. The record carries the serial as it is. A machine's
// interface whose node is missing or no machine's is Unusable, with the reason.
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
  // A descriptor for relative under the root; under a test root only inside the tree.
  int Open(const std::string& relative, int flags) const;

  Sysroot sysroot_;
  std::string rootPath_;
  int rootDirectory_ = -1;
  int classDirectory_ = -1;
  int highestIndex_ = -1;
  std::string path_;
  std::string serial_;
  std::string problem_;
  std::string error_;
};

}  // namespace kiv
