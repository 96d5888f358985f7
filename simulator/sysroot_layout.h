// The sysfs tree and device directory of a simulated set of machines under a sysroot:
//
//   DIR/sys/class/usbmisc/lpN -> ../../devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/usbmisc/lpN
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/{idVendor,idProduct,serial}
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/bInterfaceClass
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/usbmisc/lpN/device -> ../../../1-K:1.0
//   DIR/dev/usb/lpN   (the socket; bound by its transport, not here)
//
// with K = N + 1. Only what this object made is removed again, newest first; a layout it
// did not make is never written over.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "simulator/entry_facts.h"
#include "simulator/sim_options.h"

namespace kiv {

class SysrootLayout {
 public:
  SysrootLayout() = default;
  SysrootLayout(const SysrootLayout&) = delete;
  SysrootLayout& operator=(const SysrootLayout&) = delete;
  ~SysrootLayout() { Remove(); }

  // entries[N] is lpN. False with error set (and nothing left behind) when DIR already
  // holds a layout or the tree cannot be made.
  bool Create(const std::string& root, std::span<const LayoutEntry> entries, std::string& error);

  std::string NodePath(int lpNumber) const;
  const std::string& UsbDirectory() const { return usbDirectory_; }

  // An unplugged machine: its class link and device directory go, as the kernel's do.
  void RemoveEntry(int lpNumber);
  // Everything still there. False when something could not be removed.
  bool Remove();

 private:
  struct Made {
    std::string path;
    bool directory;
  };
  bool MakeDirectory(const std::string& path, bool mustBeNew, std::vector<Made>& made,
                     std::string& error, bool followLink = false);
  bool MakeFile(const std::string& path, const std::string& text, std::vector<Made>& made,
                std::string& error);
  bool MakeLink(const std::string& target, const std::string& path, std::vector<Made>& made,
                std::string& error);
  static bool RemoveAll(std::vector<Made>& made);

  std::string root_;
  std::string usbDirectory_;
  std::vector<Made> base_;                  // directories shared by all entries
  std::vector<std::vector<Made>> entries_;  // per lpN
};

}  // namespace kiv
