#include <libudev.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "port/machine_monitor.h"
#include "port/port_table.h"
#include "port/sysfs_interface_lister.h"

namespace kiv {

bool IsMachineArrival(std::string_view action, std::string_view sysname, std::string_view vendor) {
  // "bind" and "change" follow an "add" that was already reported, or concern no new node.
  return action == "add" && LpIndexOf(sysname).has_value() && vendor == VendorIdText;
}

namespace {

// udev's netlink monitor, usbmisc devices only.
class UdevMonitor final : public MachineMonitor {
 public:
  ~UdevMonitor() override {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }

  bool Start() override {
    udev_ = udev_new();
    if (udev_ == nullptr) return Fail("udev cannot be reached");
    // Without a daemon only the kernel speaks; its events come before any rule is applied,
    // so the node may still be root's for a moment (the probe then fails; EACCES is said).
    struct stat status {};
    const char* source = ::stat("/run/udev/control", &status) == 0 ? "udev" : "kernel";
    monitor_ = udev_monitor_new_from_netlink(udev_, source);
    if (monitor_ == nullptr) return Fail("udev's monitor cannot be opened");
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usbmisc", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
      return Fail("udev's monitor cannot be started");
    return true;
  }

  int Descriptor() const override {
    return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
  }

  bool TakeEvents() override {
    if (monitor_ == nullptr) return false;
    bool arrival = false;
    // Never waits: the monitor's socket is non-blocking.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(device);
      const char* sysname = udev_device_get_sysname(device);
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
      const char* vendor =
          usb != nullptr ? udev_device_get_sysattr_value(usb, "idVendor") : nullptr;
      arrival = arrival ||
                IsMachineArrival(action != nullptr ? action : "", sysname != nullptr ? sysname : "",
                                 vendor != nullptr ? vendor : "");
      udev_device_unref(device);
    }
    return arrival;
  }

  std::string_view Error() const override { return error_; }

 private:
  bool Fail(const char* why) {
    error_ = why;
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return false;
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::string error_;
};

// inotify on the directories of a sysroot tree that a simulator makes and fills; each one
// watched again when it is made (again). A node appears there once it listens.
class TreeMonitor final : public MachineMonitor {
 public:
  explicit TreeMonitor(Sysroot sysroot) : sysroot_(std::move(sysroot)) { watches_.fill(-1); }
  ~TreeMonitor() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Start() override {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::string("inotify cannot be started: ") + std::strerror(errno);
      return false;
    }
    AddWatches();
    return true;
  }

  int Descriptor() const override { return fd_; }

  bool TakeEvents() override {
    if (fd_ < 0) return false;
    bool arrival = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        arrival = Take(*event) || arrival;
      }
    }
    // A directory made or removed since: watch what is there now.
    if (rewatch_) AddWatches();
    return arrival;
  }

  std::string_view Error() const override { return error_; }

 private:
  // From the root down, so a directory made between two looks is never missed for good.
  static constexpr std::array<const char*, 6> Directories = {
      "", "dev", "dev/usb", "sys", "sys/class", "sys/class/usbmisc"};
  static constexpr std::size_t NodeDirectory = 2, ClassDirectory = 5;

  void AddWatches() {
    rewatch_ = false;
    for (std::size_t k = 0; k < Directories.size(); ++k) {
      if (watches_[k] >= 0) continue;
      const std::string path = sysroot_.PathOf(Directories[k]);
      watches_[k] = ::inotify_add_watch(
          fd_, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
  }

  bool Take(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      rewatch_ = true;
      return true;  // too much came to tell: look
    }
    std::size_t k = 0;
    while (k < Directories.size() && watches_[k] != event.wd) ++k;
    if (k == Directories.size()) return false;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (event.mask & IN_IGNORED) watches_[k] = -1;
      rewatch_ = true;
      return false;
    }
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : "";
    if (event.mask & IN_ISDIR) {
      // One of the watched directories made: it may already hold nodes.
      const std::string made =
          k == 0 ? std::string(name) : std::string(Directories[k]) + "/" + std::string(name);
      for (const char* directory : Directories) {
        if (made != directory) continue;
        rewatch_ = true;
        return true;
      }
      return false;
    }
    return (k == NodeDirectory || k == ClassDirectory) && LpIndexOf(name).has_value();
  }

  Sysroot sysroot_;
  int fd_ = -1;
  std::array<int, Directories.size()> watches_{};
  bool rewatch_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<MachineMonitor> MakeMachineMonitor(const Sysroot& sysroot) {
  if (sysroot.IsRealRoot()) return std::make_unique<UdevMonitor>();
  return std::make_unique<TreeMonitor>(sysroot);
}

}  // namespace kiv
