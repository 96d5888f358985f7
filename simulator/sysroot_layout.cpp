#include "simulator/sysroot_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kiv {

namespace {

constexpr char kHcd[] = "sys/devices/platform/kiv_sim_hcd.0";
constexpr char kUsbBus[] = "usb1";
constexpr char kClassDirectory[] = "sys/class/usbmisc";
constexpr char kDevDirectory[] = "dev/usb";

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool SysrootLayout::MakeDirectory(const std::string& path, bool mustBeNew, std::vector<Made>& made,
                                  std::string& error, bool followLink) {
  if (mkdir(path.c_str(), 0755) == 0) {
    made.push_back({path, true});
    return true;
  }
  if (errno != EEXIST) {
    error = SystemError("cannot make", path);
    return false;
  }
  struct stat st {};
  if (mustBeNew) {
    error = path + " already exists: DIR already holds a layout that this run did not make";
    return false;
  }
  // Inside DIR a symlink could lead the tree anywhere; only a real directory is built on.
  const int found = followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (found != 0 || !S_ISDIR(st.st_mode)) {
    error = path + " exists and is not a directory";
    return false;
  }
  return true;
}

bool SysrootLayout::MakeFile(const std::string& path, const std::string& text,
                             std::vector<Made>& made, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) {
    error = SystemError("cannot make", path);
    return false;
  }
  made.push_back({path, false});
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) error = SystemError("cannot write", path);
  return written;
}

bool SysrootLayout::MakeLink(const std::string& target, const std::string& path,
                             std::vector<Made>& made, std::string& error) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    error = SystemError("cannot make", path);
    return false;
  }
  made.push_back({path, false});
  return true;
}

bool SysrootLayout::RemoveAll(std::vector<Made>& made) {
  bool ok = true;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const int result = it->directory ? rmdir(it->path.c_str()) : unlink(it->path.c_str());
    if (result != 0 && errno != ENOENT) {
      std::fprintf(stderr, "kiv-rtc-sim: cannot remove %s: %s\n", it->path.c_str(),
                   std::strerror(errno));
      ok = false;
    }
  }
  made.clear();
  return ok;
}

bool SysrootLayout::Create(const std::string& root, std::span<const LayoutEntry> entries,
                           std::string& error) {
  Remove();
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  usbDirectory_ = root_ + "/" + kDevDirectory;

  // The root and the plain directories above the layout may exist; the layout's own
  // directories must be new, so two runs never share (or clobber) one tree.
  std::vector<std::string> path;
  for (std::size_t from = 1; from <= root_.size(); ++from) {
    const std::size_t slash = root_.find('/', from);
    const std::string prefix = root_.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') path.push_back(prefix);
    if (slash == std::string::npos) break;
    from = slash;
  }
  const std::string hcd = root_ + "/" + kHcd;
  const std::string bus = hcd + "/" + kUsbBus;
  const struct {
    std::string path;
    bool mustBeNew;
  } directories[] = {
      {root_ + "/sys", false},
      {root_ + "/sys/class", false},
      {root_ + "/" + kClassDirectory, true},
      {root_ + "/sys/devices", false},
      {root_ + "/sys/devices/platform", false},
      {hcd, true},
      {bus, false},
      {root_ + "/dev", false},
      {usbDirectory_, true},
  };
  bool ok = true;
  for (const std::string& p : path) ok = ok && MakeDirectory(p, false, base_, error, true);
  for (const auto& d : directories) ok = ok && MakeDirectory(d.path, d.mustBeNew, base_, error);
  if (ok && usbDirectory_.size() + sizeof("/lp126") > 108) {
    error =
        "DIR is too long for a socket path (" + usbDirectory_ + "/lpN must stay below 108 bytes)";
    ok = false;
  }

  entries_.assign(entries.size(), {});
  for (std::size_t n = 0; ok && n < entries.size(); ++n) {
    const LayoutEntry& entry = entries[n];
    if (entry.kind == EntryKind::Gap) continue;
    const EntryFacts facts = FactsOf(entry, static_cast<int>(n));
    const std::string lp = "lp" + std::to_string(n);
    const std::string device = std::to_string(1) + "-" + std::to_string(n + 1);
    const std::string interface = device + ":1.0";
    const std::string deviceDir = bus + "/" + device;
    const std::string interfaceDir = deviceDir + "/" + interface;
    std::vector<Made>& made = entries_[n];
    ok = MakeDirectory(deviceDir, true, made, error) &&
         MakeFile(deviceDir + "/idVendor", std::string(facts.vendor) + "\n", made, error) &&
         MakeFile(deviceDir + "/idProduct", facts.product + "\n", made, error) &&
         (facts.serial.empty() ||
          MakeFile(deviceDir + "/serial", facts.serial + "\n", made, error)) &&
         MakeDirectory(interfaceDir, true, made, error) &&
         MakeFile(interfaceDir + "/bInterfaceClass", std::string(facts.interfaceClass) + "\n", made,
                  error) &&
         MakeDirectory(interfaceDir + "/usbmisc", true, made, error) &&
         MakeDirectory(interfaceDir + "/usbmisc/" + lp, true, made, error) &&
         MakeLink("../../../" + interface, interfaceDir + "/usbmisc/" + lp + "/device", made,
                  error) &&
         MakeLink("../../devices/platform/kiv_sim_hcd.0/usb1/" + device + "/" + interface +
                      "/usbmisc/" + lp,
                  root_ + "/" + kClassDirectory + "/" + lp, made, error);
  }
  if (!ok) Remove();
  return ok;
}

std::string SysrootLayout::NodePath(int lpNumber) const {
  return usbDirectory_ + "/lp" + std::to_string(lpNumber);
}

void SysrootLayout::RemoveEntry(int lpNumber) {
  if (lpNumber < 0 || static_cast<std::size_t>(lpNumber) >= entries_.size()) return;
  // The class link was made last, so it goes first.
  RemoveAll(entries_[lpNumber]);
}

bool SysrootLayout::Remove() {
  bool ok = true;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) ok = RemoveAll(*it) && ok;
  entries_.clear();
  ok = RemoveAll(base_) && ok;
  return ok;
}

}  // namespace kiv
