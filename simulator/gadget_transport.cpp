/*
 * Runs one machine over a gadget device node with non-blocking I/O. PollEntries reopens the node
 * when a retry is due and says what to wait for, HandleEvents passes what it read to the service,
 * and Send writes one transfer. A hangup, or a read error that means the host has gone, closes the
 * node and starts a retry every 200 ms; fd_, down_ and retryAt_ carry that state from call to
 * call.
 */
#include "simulator/gadget_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/open_failure.h"

namespace kiv {

namespace {
constexpr std::int64_t kRetryMicros = 200000;
constexpr int kReadsPerWake = 8;  // interrupted reads tried again

bool HostGone(int error) {
  return error == ENODEV || error == ESHUTDOWN || error == EIO;
}
}  // namespace

bool GadgetTransport::Open(const std::string& path, std::string& error) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0 && errno == ENODEV) {
    // Bound, but no host has configured it yet: like firmware that is up before the host
    // enumerates it, wait for the host as after an unplug.
    down_ = true;
    // A deadline of 0 has already passed, so the first PollEntries tries again without waiting.
    retryAt_ = 0;
    return true;
  }
  if (fd_ < 0) {
    error = DescribeOpenFailure(path, errno, NodeRole::GadgetNode);
    return false;
  }
  return true;
}

bool GadgetTransport::Reopen() {
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return false;  // ENODEV while the gadget has no configured host
  // The open can succeed with no host behind it, so a poll that does not wait looks for a hangup
  // before the node counts as back.
  pollfd probe{fd_, POLLIN, 0};
  if (poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLHUP | POLLERR)) == 0) return true;
  close(fd_);
  fd_ = -1;
  return false;
}

int GadgetTransport::PollEntries(pollfd (&entries)[TransportPollMax], MachineService& service,
                                 bool wantWrite, const Instant& now) {
  if (down_) {
    if (now.steadyMicros < retryAt_) return 0;
    if (!Reopen()) {
      retryAt_ = now.steadyMicros + kRetryMicros;
      return 0;
    }
    down_ = false;
    retryAt_ = NoDeadline;
    service.Connected(now);
  }
  if (fd_ < 0) return 0;
  // The entry is kept even with no event wanted, because poll reports POLLHUP and POLLERR unasked.
  short events = 0;
  if (service.WantsRead()) events |= POLLIN;
  if (wantWrite) events |= POLLOUT;
  entries[0] = {fd_, events, 0};
  return 1;
}

void GadgetTransport::HandleEvents(const pollfd* entries, int count, MachineService& service,
                                   SimTimeSource& time) {
  if (count != 1 || fd_ < 0 || entries[0].revents == 0) return;
  // Tested before POLLIN, so input still waiting at a hangup is not read.
  if (entries[0].revents & (POLLHUP | POLLERR)) {
    GoDown(service, time.Now());
    return;
  }
  if (!(entries[0].revents & POLLIN)) return;
  for (int reads = 0; reads < kReadsPerWake && service.WantsRead(); ++reads) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      // Its replies go out before the next read is tried.
      service.Receive({buffer_.data(), static_cast<std::size_t>(n)}, time.Now());
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && HostGone(errno)) GoDown(service, time.Now());
    return;
  }
}

SendResult GadgetTransport::Send(std::span<const std::uint8_t> transfer) {
  if (fd_ < 0 || down_) return {SendResult::NoPeer, 0};
  // The gadget refuses empty writes; the policy never asks for one.
  if (transfer.empty()) return {SendResult::Sent, 0};
  while (true) {
    const ssize_t n = write(fd_, transfer.data(), transfer.size());
    if (n >= 0) return {SendResult::Sent, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SendResult::WouldBlock, 0};
    // The node stays open here; PeerGone is the call that closes it and tells the service.
    return {SendResult::NoPeer, 0};
  }
}

void GadgetTransport::PeerGone(MachineService& service, const Instant& now) {
  GoDown(service, now);
}

void GadgetTransport::GoDown(MachineService& service, const Instant& now) {
  // A second report of the same loss changes nothing: the service hears Disconnected once and the
  // retry is not put off.
  if (down_) return;
  down_ = true;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  retryAt_ = now.steadyMicros + kRetryMicros;
  service.Disconnected(now);
}

void GadgetTransport::Unplug() {
  // With down_ cleared as well, PollEntries makes no further attempt to reopen until Open is
  // called.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  down_ = false;
  retryAt_ = NoDeadline;
}

}  // namespace kiv
