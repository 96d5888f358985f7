/*
 * Builds a throwaway directory tree that imitates sysfs and /dev for USB printer ports, with Unix
 * sockets in place of the device nodes. The constructor makes the skeleton, Add lays out one
 * device at a time, and Listen replaces an lpN node by a socket from which AcceptWithin takes
 * connections. SendMessage and ReceiveMessage then carry whole messages over such a connection.
 * The fixture reports failed setup calls by throwing through Fail, whereas the three message
 * helpers return a failure value.
 */
#include "tests/support/fake_sysroot.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kiv::testing {

namespace {

void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Takes an absolute path and makes each prefix in turn: for /tmp/a/b it tries /, /tmp, /tmp/a and,
// after the loop, the whole path. EEXIST is accepted, so trees may share parents.
void MakeDirectories(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + prefix);
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
  return ::remove(path);
}

}  // namespace

FakeSysroot::FakeSysroot(const std::string& below) {
  std::string base = "/tmp";
  if (!below.empty()) {
    base += "/" + below;
    MakeDirectories(base);
    // For below a/b this records /tmp/a and then /tmp/a/b; the destructor walks the list
    // backwards, as rmdir needs the inner one gone first.
    for (std::size_t at = below.find('/'); at != std::string::npos; at = below.find('/', at + 1))
      belowDirectories_.push_back("/tmp/" + below.substr(0, at));
    belowDirectories_.push_back(base);
  }
  std::string pattern = base + "/kiv-sysroot-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  root_ = pattern;
  MakeDirectories(root_ + "/sys/class/usbmisc");
  MakeDirectories(root_ + "/dev/usb");
}

// Depth-first order empties each directory before its own removal, and FTW_PHYS removes symbolic
// links themselves without following them, so a link's target outside the root is left alone.
FakeSysroot::~FakeSysroot() {
  for (int fd : listeners_) ::close(fd);
  ::nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  // Each stays while another root is still in it.
  for (auto at = belowDirectories_.rbegin(); at != belowDirectories_.rend(); ++at)
    ::rmdir(at->c_str());
}

void FakeSysroot::WriteFile(const std::string& path, const std::string& text) {
  const std::string full = root_ + "/" + path;
  std::FILE* file = std::fopen(full.c_str(), "w");
  if (file == nullptr) Fail("fopen " + full);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

void FakeSysroot::Link(const std::string& path, const std::string& target) {
  const std::string full = root_ + "/" + path;
  ::unlink(full.c_str());
  if (::symlink(target.c_str(), full.c_str()) != 0) Fail("symlink " + full);
}

int FakeSysroot::Add(const UsbInterfaceSpec& spec) {
  // With 0, 1 and 3 taken, a negative spec.lp gives 2; an explicit 5 would grow used_ to six
  // entries and leave 4 free for later.
  int lp = spec.lp;
  if (lp < 0) {
    lp = 0;
    while (static_cast<std::size_t>(lp) < used_.size() && used_[static_cast<std::size_t>(lp)]) ++lp;
  }
  if (static_cast<std::size_t>(lp) >= used_.size()) used_.resize(static_cast<std::size_t>(lp) + 1);
  used_[static_cast<std::size_t>(lp)] = true;
  ++devices_;
  const std::string device =
      spec.usbDevice.empty() ? "1-" + std::to_string(devices_) : spec.usbDevice;
  const std::string name = "lp" + std::to_string(lp);
  const std::string devicePath = "sys/devices/" + spec.busPath + "/" + device;
  const std::string interface = device + ":1.0";
  MakeDirectories(root_ + "/" + devicePath + "/" + interface + "/usbmisc/" + name);
  WriteFile(devicePath + "/idVendor", spec.vendor + "\n");
  if (spec.hasProduct) WriteFile(devicePath + "/idProduct", spec.product + "\n");
  if (spec.serial) WriteFile(devicePath + "/serial", *spec.serial + "\n");
  WriteFile(devicePath + "/" + interface + "/bInterfaceClass", spec.interfaceClass + "\n");
  // A relative target resolves from the directory that holds the link: three steps up from
  // 1-1/1-1:1.0/usbmisc/lp0 is the 1-1 directory.
  Link(devicePath + "/" + interface + "/usbmisc/" + name + "/device", "../../../" + interface);
  Link("sys/class/usbmisc/" + name,
       "../../devices/" + spec.busPath + "/" + device + "/" + interface + "/usbmisc/" + name);
  // Closing a bound socket leaves its file behind, so the node exists but a connect to it is
  // refused.
  if (spec.node) ::close(Bind(lp));
  return lp;
}

std::string FakeSysroot::NodePath(int lp) const {
  return root_ + "/dev/usb/lp" + std::to_string(lp);
}

// At the top, .. stays at /, so surplus steps do no harm: /etc/x becomes twenty ../ followed by
// etc/x. The path must begin with a slash, since its first character is dropped.
std::string FakeSysroot::ClimbTo(const std::string& absolute) {
  std::string target;
  for (int i = 0; i < 20; ++i) target += "../";
  return target + absolute.substr(1);
}

int FakeSysroot::Listen(int lp) {
  const int fd = Bind(lp);
  if (::listen(fd, 8) != 0) Fail("listen " + NodePath(lp));
  listeners_.push_back(fd);
  return fd;
}

int FakeSysroot::Bind(int lp) {
  const std::string path = NodePath(lp);
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int directory = -1;
  // sun_path must hold the path and its terminating zero. A longer path is reached through a
  // descriptor on dev/usb, under a short name such as /proc/self/fd/7/lp0; that descriptor has to
  // stay open until bind has resolved the name.
  if (path.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, path.c_str());
  } else {
    directory = ::open((root_ + "/dev/usb").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) Fail("open dev/usb");
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/lp%d", directory,
                  lp);
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    Fail("bind " + path);
  if (directory >= 0) ::close(directory);
  return fd;
}

int AcceptWithin(int listener, int milliseconds) {
  pollfd item{listener, POLLIN, 0};
  if (::poll(&item, 1, milliseconds) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool SendMessage(int fd, std::span<const std::uint8_t> bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::vector<std::uint8_t>> ReceiveMessage(int fd, int milliseconds) {
  pollfd item{fd, POLLIN, 0};
  if (::poll(&item, 1, milliseconds) != 1) return std::nullopt;
  std::vector<std::uint8_t> bytes(65536);
  const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
  // Zero bytes count as an empty message unless POLLHUP tells that the peer hung up.
  if (n < 0 || (n == 0 && (item.revents & POLLHUP))) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace kiv::testing
