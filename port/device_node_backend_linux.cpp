#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "port/device_node_backend.h"
#include "port/tree_node.h"
#include "protocol/simulated_port_greeting.h"

namespace kiv {

namespace {

// The kernel raises this to its minimum (4608 bytes on 6.x): a machine that stops reading
// then stalls our writes after 4 to 6 requests, as a stalled usblp port does after about
// ten, instead of after a few hundred. It also caps one message at 4576 bytes (EMSGSIZE);
// the largest request the tool sends is 279.
constexpr int SocketSendBuffer = 1;
// How long a simulated machine whose backlog is full is asked again before its port counts as
// in use: far beyond a busy simulator's turn, short beside a reply limit.
constexpr std::chrono::milliseconds SocketBusyRetry{200};

int Fail() {
  return -errno;
}

// 0 when the machine took us; -EBUSY when it serves another; else why there was no greeting.
int TakeGreeting(int fd) {
  pollfd item{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&item, 1, GreetingWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Fail();
  if (ready == 0) return -ETIMEDOUT;
  std::uint8_t word = 0;
  const ssize_t n = ::recv(fd, &word, 1, MSG_DONTWAIT);
  if (n == 1 && word == GreetingTaken) return 0;
  if (n == 1 && word == GreetingInUse) return -EBUSY;
  return n < 0 ? Fail() : -ECONNRESET;
}

}  // namespace

DeviceNodeBackend::DeviceNodeBackend(Sysroot sysroot) : sysroot_(std::move(sysroot)) {}

int DeviceNodeBackend::Open(int node) {
  if (node < 0) return -ENODEV;
  const std::string relative = "dev/usb/lp" + std::to_string(node);
  const std::string rootPath = sysroot_.PathOf("");
  Descriptor root(::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return Fail();
  const bool confined = !sysroot_.IsRealRoot();
  // O_PATH reaches no driver: nothing but a machine's node is ever opened for I/O.
  Descriptor place(OpenInTree(root.get(), rootPath.c_str(), relative.c_str(), O_PATH, confined));
  if (place.get() == -EXDEV) return -ENODEV;
  if (place.get() < 0) return place.get();
  struct stat found {};
  if (::fstat(place.get(), &found) != 0) return Fail();
  const NodeKind kind = MachineNodeKind(found, sysroot_.IsRealRoot());
  if (kind == NodeKind::Socket)
    return OpenSocket(place.get(), (found.st_mode & GreetingNodeMark) != 0);
  if (kind != NodeKind::CharacterDevice) return -ENODEV;
  const int fd = OpenInTree(root.get(), rootPath.c_str(), relative.c_str(),
                            O_RDWR | O_NONBLOCK | O_NOCTTY, confined);
  if (fd == -EXDEV) return -ENODEV;
  if (fd < 0) return fd;
  // The node may have been replaced since it was looked at.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || MachineNodeKind(opened, sysroot_.IsRealRoot()) != kind ||
      opened.st_rdev != found.st_rdev) {
    ::close(fd);
    return -ENODEV;
  }
  if (static_cast<std::size_t>(fd) < sockets_.size())
    sockets_[static_cast<std::size_t>(fd)] = false;
  return fd;
}

int DeviceNodeBackend::OpenSocket(int place, bool greets) {
  // The node's own descriptor names it: no path that a link could turn elsewhere, and none
  // too long for sun_path however deep the root lies.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", place);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SocketSendBuffer, sizeof SocketSendBuffer);
  // Non-blocking: a machine that takes no connection now (its backlog full) fails the connect
  // with EAGAIN instead of holding the user-interface thread; it is asked again for a moment
  // before the port counts as in use, as usblp says EBUSY.
  const auto until = std::chrono::steady_clock::now() + SocketBusyRetry;
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == EAGAIN && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    ::close(fd);
    return error == EAGAIN ? -EBUSY : -error;
  }
  // kiv-rtc-sim says first whether the machine is ours or serves another program.
  if (greets) {
    if (const int refused = TakeGreeting(fd); refused != 0) {
      ::close(fd);
      return refused;
    }
  }
  const auto slot = static_cast<std::size_t>(fd);
  if (slot >= sockets_.size()) sockets_.resize(slot + 1, false);
  sockets_[slot] = true;
  return fd;
}

bool DeviceNodeBackend::IsSocket(int handle) const {
  const auto slot = static_cast<std::size_t>(handle);
  return handle >= 0 && slot < sockets_.size() && sockets_[slot];
}

std::int64_t DeviceNodeBackend::Read(int handle, std::uint8_t* buffer, std::uint32_t count) {
  const ssize_t n = ::read(handle, buffer, count);
  return n < 0 ? Fail() : n;
}

std::int64_t DeviceNodeBackend::Write(int handle, const std::uint8_t* buffer, std::uint32_t count) {
  // A machine that is gone must give EPIPE here, not a SIGPIPE that ends the tool.
  const ssize_t n = IsSocket(handle) ? ::send(handle, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : ::write(handle, buffer, count);
  return n < 0 ? Fail() : n;
}

int DeviceNodeBackend::Poll(int handle, unsigned events, int milliseconds) {
  pollfd item{};
  item.fd = handle;
  if (events & PortReadable) item.events |= POLLIN;
  if (events & PortWritable) item.events |= POLLOUT;
  const int n = ::poll(&item, 1, milliseconds);
  if (n < 0) return Fail();
  if (n == 0) return 0;
  unsigned came = 0;
  if (item.revents & POLLIN) came |= PortReadable;
  if (item.revents & POLLOUT) came |= PortWritable;
  if (item.revents & POLLHUP) came |= PortHungUp;
  if (item.revents & (POLLERR | POLLNVAL)) came |= PortError;
  return static_cast<int>(came);
}

std::string DeviceNodeBackend::NodeName(int node) const {
  return node < 0 ? std::string() : sysroot_.PathOf("dev/usb/lp" + std::to_string(node));
}

void DeviceNodeBackend::Close(int handle) {
  const auto slot = static_cast<std::size_t>(handle);
  if (handle >= 0 && slot < sockets_.size()) sockets_[slot] = false;
  ::close(handle);
}

}  // namespace kiv
