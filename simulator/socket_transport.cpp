#include "simulator/socket_transport.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/simulated_port_greeting.h"

namespace kiv {

namespace {
// Empty messages passed over per wake-up before the other machines get their turn.
constexpr int kReadsPerWake = 64;

// False when the client is already gone (the greeting could not be sent).
bool Greet(int fd, std::uint8_t word) {
  return send(fd, &word, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1;
}
}  // namespace

bool SocketTransport::Listen(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound beside its name and moved there once it listens: a watcher that sees the node
  // appear can connect at once.
  const std::string bound = path + "~";
  if (bound.size() >= sizeof address.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot bind " + bound + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  // Marked as a node that greets; the tool's open waits for the greeting only then.
  struct stat made {};
  if (stat(bound.c_str(), &made) != 0 ||
      chmod(bound.c_str(), (made.st_mode & 07777) | GreetingNodeMark) != 0) {
    error = "cannot mark " + bound + ": " + std::strerror(errno);
    unlink(bound.c_str());
    close(fd);
    return false;
  }
  if (listen(fd, 4) != 0) {
    error = "cannot listen on " + bound + ": " + std::strerror(errno);
    unlink(bound.c_str());
    close(fd);
    return false;
  }
  // RENAME_NOREPLACE: a node someone else put there is not taken over.
  if (renameat2(AT_FDCWD, bound.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    error = "cannot move " + bound + " to " + path + ": " + std::strerror(errno);
    unlink(bound.c_str());
    close(fd);
    return false;
  }
  path_ = path;
  listener_ = fd;
  return true;
}

int SocketTransport::PollEntries(pollfd (&entries)[TransportPollMax], MachineService& service,
                                 bool wantWrite, const Instant&) {
  int count = 0;
  if (listener_ >= 0) entries[count++] = {listener_, POLLIN, 0};
  if (client_ >= 0) {
    short events = 0;
    if (service.WantsRead()) events |= POLLIN;
    if (wantWrite) events |= POLLOUT;
    // A hangup is reported whatever is asked for.
    entries[count++] = {client_, events, 0};
  }
  return count;
}

void SocketTransport::HandleEvents(const pollfd* entries, int count, MachineService& service,
                                   SimTimeSource& time) {
  for (int k = 0; k < count; ++k) {
    const pollfd& entry = entries[k];
    if (entry.revents == 0) continue;
    if (entry.fd == listener_ && listener_ >= 0) {
      Accept(service, time);
      continue;
    }
    if (entry.fd != client_ || client_ < 0) continue;
    if ((entry.revents & POLLIN) && service.WantsRead()) {
      if (ReadClient(service, time) == ReadResult::Gone) DropClient(service, time.Now());
    } else if (entry.revents & (POLLHUP | POLLERR)) {
      // A machine that no longer reads lets the requests it holds go with the connection.
      DropClient(service, time.Now());
    }
  }
}

bool SocketTransport::PeerHungUp() const {
  pollfd probe{client_, POLLRDHUP, 0};
  return poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

SocketTransport::ReadResult SocketTransport::ReadClient(MachineService& service,
                                                        SimTimeSource& time) {
  for (int reads = 0; reads < kReadsPerWake && service.WantsRead(); ++reads) {
    const ssize_t n = recv(client_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n > 0) {
      // One message per wake-up: its reply goes out before the next read is tried.
      service.Receive({buffer_.data(), static_cast<std::size_t>(n)}, time.Now());
      return ReadResult::Read;
    }
    if (n == 0) {
      // Either an empty message or the end; the end once the peer is gone and no bytes wait.
      int waiting = 0;
      if (PeerHungUp() && (ioctl(client_, FIONREAD, &waiting) != 0 || waiting == 0))
        return ReadResult::Gone;
      continue;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::Idle : ReadResult::Gone;
  }
  return ReadResult::Idle;
}

void SocketTransport::Accept(MachineService& service, SimTimeSource& time) {
  while (listener_ >= 0) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const Instant now = time.Now();
    // The tool closes and opens again at once; its old connection's end is visible by now.
    if (client_ >= 0 && PeerHungUp()) {
      // What it sent before it went is answered, and goes out on the new connection.
      while (ReadClient(service, time) == ReadResult::Read) {
      }
      DropClient(service, now);
    }
    if (client_ >= 0) {
      // In use: refused at its open. open-twice: its open goes through, and it is let go.
      const bool opensTwice = service.Machine().Settings().faults.Has(FaultKind::OpenTwice);
      Greet(fd, opensTwice ? GreetingTaken : GreetingInUse);
      close(fd);
      service.RefusedBusy(now);
      continue;
    }
    if (!Greet(fd, GreetingTaken)) {
      close(fd);
      continue;
    }
    client_ = fd;
    service.Connected(now);
  }
}

SendResult SocketTransport::Send(std::span<const std::uint8_t> transfer) {
  if (client_ < 0) return {SendResult::NoPeer, 0};
  while (true) {
    const ssize_t n = send(client_, transfer.data(), transfer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {SendResult::Sent, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
      return {SendResult::WouldBlock, 0};
    return {SendResult::NoPeer, 0};
  }
}

void SocketTransport::PeerGone(MachineService& service, const Instant& now) {
  DropClient(service, now);
}

void SocketTransport::DropClient(MachineService& service, const Instant& now) {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  service.Disconnected(now);
}

void SocketTransport::Unplug() {
  if (client_ >= 0) close(client_);
  client_ = -1;
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace kiv
