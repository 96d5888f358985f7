// The sysfs tree and device directory of a simulated set of machines under a sysroot:
//
//   DIR/sys/class/usbmisc/lpN -> ../../devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/usbmisc/lpN
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/{idVendor,idProduct,serial}
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/bInterfaceClass
//   DIR/sys/devices/platform/kiv_sim_hcd.0/usb1/1-K/1-K:1.0/usbmisc/lpN/device -> ../../../1-K:1.0
//   DIR/dev/usb/lpN   (the socket; bound by its transport, not here)
//
//   DIR/sys/devices/platform/kiv_sim_hcd.0/kiv-rtc-sim.owner   "PID STARTTIME\n"
//
// with K = N + 1. Only what this object made is removed again, newest first; a layout it
// did not make is never written over, unless its owner (the process id and start time in
// the owner file) has ended: then what such a layout holds is removed first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // The entry made (again), class link last, as the kernel adds a device.
  bool PlugEntry(int lpNumber, std::string& error);
  // Everything still there. False when something could not be removed.
  bool Remove();

 private:
  std::string OwnerPath() const;
  // A layout whose owner has ended is removed; one whose owner runs is an error.
  bool TakeOverLeftLayout(std::string& error);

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
  bool MakeEntry(std::size_t n, std::string& error);

  std::string root_;
  std::string usbDirectory_;
  std::string bus_;
  std::vector<LayoutEntry> kinds_;          // per lpN, as Create was given them
  std::vector<Made> base_;                  // directories shared by all entries
  std::vector<std::vector<Made>> entries_;  // per lpN
};

// Field 22 of a /proc/PID/stat line: when the process started, in clock ticks since boot;
// nullopt for a line it cannot read and for a process that has ended (a zombie).
std::optional<std::uint64_t> ProcessStartTime(std::string_view statLine);
// The owner file's text for this process.
std::string OwnerText();
enum class OwnerState {
  Running,  // that process runs, started when the file says
  Gone,     // no process has that id, or one that started at another time, or it has ended
  Unknown,  // not an owner file
};
// pid receives the file's process id when it has one.
OwnerState CheckOwner(const std::string& ownerFileText, long& pid);

}  // namespace kiv
