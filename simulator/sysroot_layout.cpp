#include "simulator/sysroot_layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace kiv {

namespace {

constexpr char kHcd[] = "sys/devices/platform/kiv_sim_hcd.0";
constexpr char kUsbBus[] = "usb1";
constexpr char kClassDirectory[] = "sys/class/usbmisc";
constexpr char kDevDirectory[] = "dev/usb";
constexpr char kOwnerFile[] = "kiv-rtc-sim.owner";

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// /proc/PID/stat; nullopt when no process has that id.
std::optional<std::string> ReadStat(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n < 0) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(n));
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && failed == std::errc() && end == text.data() + text.size();
}

// The owner's start time, or nullopt when no process has that id now.
std::optional<std::uint64_t> StartTimeOf(long pid) {
  const std::optional<std::string> stat = ReadStat(pid);
  if (!stat) return std::nullopt;
  return ProcessStartTime(*stat);
}

// The names of lpN's entry: what MakeEntry lays down is what a take-over looks for.
struct EntryNames {
  std::string lp;
  std::string device;      // under the bus
  std::string interface;   // under the device
  std::string deviceLink;  // the target of the interface's usbmisc/lpN/device
  std::string classLink;   // the target of sys/class/usbmisc/lpN
};

EntryNames NamesOf(std::size_t n) {
  EntryNames names;
  names.lp = "lp" + std::to_string(n);
  names.device = "1-" + std::to_string(n + 1);
  names.interface = names.device + ":1.0";
  names.deviceLink = "../../../" + names.interface;
  names.classLink = "../../devices/platform/kiv_sim_hcd.0/usb1/" + names.device + "/" +
                    names.interface + "/usbmisc/" + names.lp;
  return names;
}

// A directory reached from another by one name, never through a link.
class Directory {
 public:
  Directory(int parent, const char* name)
      : fd_(parent < 0 ? -1 : openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
  }
  Directory(const Directory& parent, const std::string& name)
      : Directory(parent.fd_, name.c_str()) {}
  ~Directory() {
    if (fd_ >= 0) close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Takes name away when it is what a layout puts there: a file of that type, and for a link
  // that very target. Anything else there stays.
  void RemoveIfLayouts(const std::string& name, mode_t type, const std::string& target = {}) const {
    struct stat st {};
    if (fd_ < 0 || fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (st.st_mode & S_IFMT) != type)
      return;
    if (type == S_IFLNK) {
      char found[256];
      const ssize_t n = readlinkat(fd_, name.c_str(), found, sizeof found);
      if (n < 0 || std::string_view(found, static_cast<std::size_t>(n)) != target) return;
    }
    unlinkat(fd_, name.c_str(), 0);
  }
  // Only an empty directory goes.
  void RemoveDirectory(const std::string& name) const {
    if (fd_ >= 0) unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(std::string_view statLine) {
  // The command name in field 2 may hold blanks and parentheses; it ends at the last ')'.
  const std::size_t close = statLine.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = statLine.substr(close + 1);
  // Field 3 follows the name; field 22 is 19 fields further on.
  for (int field = 3; field <= 22; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    // A zombie has ended; only its parent has not waited for it yet.
    if (field == 3 && (rest.substr(0, end) == "Z" || rest.substr(0, end) == "X"))
      return std::nullopt;
    if (field == 22) {
      std::uint64_t value = 0;
      if (!ParseUnsigned(rest.substr(0, end), value)) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::string OwnerText() {
  const std::optional<std::uint64_t> start = StartTimeOf(getpid());
  return std::to_string(getpid()) + " " + std::to_string(start.value_or(0)) + "\n";
}

OwnerState CheckOwner(const std::string& ownerFileText, long& pid) {
  const std::string_view text(ownerFileText);
  const std::size_t blank = text.find(' ');
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  if (blank == std::string_view::npos || !text.ends_with('\n') ||
      !ParseUnsigned(text.substr(0, blank), id) ||
      !ParseUnsigned(text.substr(blank + 1, text.size() - blank - 2), start) || id == 0 ||
      id > 0x7FFFFFFF)
    return OwnerState::Unknown;
  pid = static_cast<long>(id);
  const std::optional<std::uint64_t> now = StartTimeOf(pid);
  // A process that has the id now but started at another time took over a freed id.
  return now && *now == start ? OwnerState::Running : OwnerState::Gone;
}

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
  // The controller's directory comes first and holds the owner at once, so a run killed
  // early leaves a layout that the next run can tell is nobody's any more.
  const struct {
    std::string path;
    bool mustBeNew;
  } directories[] = {
      {root_ + "/sys", false},
      {root_ + "/sys/devices", false},
      {root_ + "/sys/devices/platform", false},
      {hcd, true},
      {bus, false},
      {root_ + "/sys/class", false},
      {root_ + "/" + kClassDirectory, true},
      {root_ + "/dev", false},
      {usbDirectory_, true},
  };
  bool ok = true;
  for (const std::string& p : path) ok = ok && MakeDirectory(p, false, base_, error, true);
  // Two runs starting on one DIR take turns, so that only one of them takes a left layout
  // over; the lock goes with the descriptor when Create returns.
  const int rootLock = ok ? open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (rootLock >= 0) flock(rootLock, LOCK_EX);
  ok = ok && TakeOverLeftLayout(error);
  for (const auto& d : directories) {
    ok = ok && MakeDirectory(d.path, d.mustBeNew, base_, error);
    if (d.path == hcd) ok = ok && MakeFile(OwnerPath(), OwnerText(), base_, error);
  }
  if (rootLock >= 0) close(rootLock);
  // The socket is bound under its name and a "~" before it is moved into place.
  if (ok && usbDirectory_.size() + sizeof("/lp126~") > 108) {
    error =
        "DIR is too long for a socket path (" + usbDirectory_ + "/lpN must stay below 108 bytes)";
    ok = false;
  }

  bus_ = bus;
  kinds_.assign(entries.begin(), entries.end());
  entries_.assign(entries.size(), {});
  for (std::size_t n = 0; ok && n < entries.size(); ++n)
    if (entries[n].plugged) ok = MakeEntry(n, error);
  if (!ok) Remove();
  return ok;
}

bool SysrootLayout::MakeEntry(std::size_t n, std::string& error) {
  const LayoutEntry& entry = kinds_[n];
  if (entry.kind == EntryKind::Gap) return true;
  const EntryFacts facts = FactsOf(entry, static_cast<int>(n));
  const EntryNames names = NamesOf(n);
  const std::string deviceDir = bus_ + "/" + names.device;
  const std::string interfaceDir = deviceDir + "/" + names.interface;
  std::vector<Made>& made = entries_[n];
  return MakeDirectory(deviceDir, true, made, error) &&
         MakeFile(deviceDir + "/idVendor", std::string(facts.vendor) + "\n", made, error) &&
         MakeFile(deviceDir + "/idProduct", facts.product + "\n", made, error) &&
         (facts.serial.empty() ||
          MakeFile(deviceDir + "/serial", facts.serial + "\n", made, error)) &&
         MakeDirectory(interfaceDir, true, made, error) &&
         MakeFile(interfaceDir + "/bInterfaceClass", std::string(facts.interfaceClass) + "\n", made,
                  error) &&
         MakeDirectory(interfaceDir + "/usbmisc", true, made, error) &&
         MakeDirectory(interfaceDir + "/usbmisc/" + names.lp, true, made, error) &&
         MakeLink(names.deviceLink, interfaceDir + "/usbmisc/" + names.lp + "/device", made,
                  error) &&
         MakeLink(names.classLink, root_ + "/" + kClassDirectory + "/" + names.lp, made, error);
}

bool SysrootLayout::PlugEntry(int lpNumber, std::string& error) {
  if (lpNumber < 0 || static_cast<std::size_t>(lpNumber) >= entries_.size()) return false;
  const auto n = static_cast<std::size_t>(lpNumber);
  RemoveAll(entries_[n]);
  if (MakeEntry(n, error)) return true;
  RemoveAll(entries_[n]);
  return false;
}

std::string SysrootLayout::OwnerPath() const {
  return root_ + "/" + kHcd + "/" + kOwnerFile;
}

bool SysrootLayout::TakeOverLeftLayout(std::string& error) {
  const int rootFd = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return true;
  Directory root(rootFd, ".");
  close(rootFd);
  // Every step is a real directory, or this is no layout of ours: Create then refuses it.
  const Directory sys(root, "sys");
  const Directory devices(sys, "devices");
  const Directory platform(devices, "platform");
  const Directory hcd(platform, "kiv_sim_hcd.0");
  if (!hcd.valid()) return true;
  const int ownerFd = openat(hcd.get(), kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  std::string owner;
  struct stat st {};
  if (ownerFd >= 0 && fstat(ownerFd, &st) == 0 && S_ISREG(st.st_mode)) {
    char text[64];
    const ssize_t n = read(ownerFd, text, sizeof text);
    if (n > 0) owner.assign(text, static_cast<std::size_t>(n));
  }
  if (ownerFd >= 0) close(ownerFd);
  long pid = 0;
  const OwnerState state = CheckOwner(owner, pid);
  if (state == OwnerState::Unknown) return true;
  const std::string hcdPath = root_ + "/" + kHcd;
  if (state == OwnerState::Running) {
    error = hcdPath + " already exists: DIR already holds a layout that this run did not make " +
            "(its kiv-rtc-sim, process " + std::to_string(pid) + ", still runs)";
    return false;
  }
  // Only what a layout holds, by name, type and link target, each reached without following
  // a link; a directory goes only once empty. Whatever someone else put there stays, and so
  // does the way to it.
  const Directory bus(hcd, kUsbBus);
  const Directory sysClass(sys, "class");
  const Directory classes(sysClass, "usbmisc");
  const Directory dev(root, "dev");
  const Directory nodes(dev, "usb");
  for (int n = 0; n < SysrootEntriesMax; ++n) {
    const EntryNames names = NamesOf(static_cast<std::size_t>(n));
    classes.RemoveIfLayouts(names.lp, S_IFLNK, names.classLink);
    nodes.RemoveIfLayouts(names.lp, S_IFSOCK);
    const Directory deviceDir(bus, names.device);
    const Directory interfaceDir(deviceDir, names.interface);
    const Directory usbmisc(interfaceDir, "usbmisc");
    Directory(usbmisc, names.lp).RemoveIfLayouts("device", S_IFLNK, names.deviceLink);
    usbmisc.RemoveDirectory(names.lp);
    interfaceDir.RemoveDirectory("usbmisc");
    interfaceDir.RemoveIfLayouts("bInterfaceClass", S_IFREG);
    deviceDir.RemoveDirectory(names.interface);
    for (const char* attribute : {"idVendor", "idProduct", "serial"})
      deviceDir.RemoveIfLayouts(attribute, S_IFREG);
    bus.RemoveDirectory(names.device);
  }
  hcd.RemoveDirectory(kUsbBus);
  sysClass.RemoveDirectory("usbmisc");
  dev.RemoveDirectory("usb");
  hcd.RemoveIfLayouts(kOwnerFile, S_IFREG);
  platform.RemoveDirectory("kiv_sim_hcd.0");
  devices.RemoveDirectory("platform");
  sys.RemoveDirectory("devices");
  sys.RemoveDirectory("class");
  root.RemoveDirectory("sys");
  root.RemoveDirectory("dev");
  std::fprintf(stderr,
               "kiv-rtc-sim: removed the layout that process %ld left under %s; it has ended\n",
               pid, root_.c_str());
  for (const std::string& left : {hcdPath, root_ + "/" + kClassDirectory, usbDirectory_}) {
    if (lstat(left.c_str(), &st) == 0) {
      error = left + " still holds files that no layout makes; they are left as they are";
      return false;
    }
  }
  return true;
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
