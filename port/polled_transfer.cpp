#include "port/polled_transfer.h"

#include <cerrno>
#include <climits>

#include "port/port_layer.h"

namespace kiv {

namespace {

// poll() takes whole milliseconds: round up, so that a wait that returns 0 means the
// limit has truly passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

}  // namespace

int PolledTransfer::Wait(int handle, unsigned events, Clock::time_point deadline) {
  for (;;) {
    const int milliseconds = MillisecondsLeft(deadline);
    const int came = backend_->Poll(handle, events, milliseconds);
    if (came == -EINTR) continue;
    if (came == 0 && milliseconds == INT_MAX) continue;  // a limit longer than one poll
    return came;
  }
}

// One transfer: reads until a read shorter than the driver's chunk (0 included) ends it,
// or the buffer is full. Nothing is left outstanding: each read is taken only after poll
// said it is there, so a time-out leaves no operation of ours in the kernel.
TransferOutcome PolledTransfer::Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                                     std::uint32_t milliseconds, std::uint32_t& total) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const int came = Wait(handle, PortReadable, deadline);
    if (came == 0) return TransferOutcome::TimedOut;
    if (came < 0) return TransferOutcome::Failed;
    const std::int64_t n = backend_->Read(handle, buffer + total, wanted - total);
    if (n == -EAGAIN || n == -EINTR) {
      // Woken for nothing: once the limit has passed, poll would wake us at once for ever.
      if (MillisecondsLeft(deadline) == 0) return TransferOutcome::TimedOut;
      continue;
    }
    // EIO, then ENODEV, is what an unplug gives; ECONNRESET a simulated machine gone.
    if (n < 0) return TransferOutcome::Failed;
    // A socket whose peer has gone reads 0 bytes for ever.
    if (n == 0 && total == 0 && (came & PortHungUp)) return TransferOutcome::Failed;
    total += static_cast<std::uint32_t>(n);
    if (static_cast<std::uint32_t>(n) != DriverReadChunk || total == wanted)
      return TransferOutcome::Done;
  }
}

// The driver copies what it takes or refuses it with EAGAIN, so when the limit passes no
// write of ours is outstanding and the caller's buffer is free at once; what the driver
// took still goes out.
TransferOutcome PolledTransfer::Write(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                                      std::uint32_t milliseconds, std::uint32_t& total) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  bool waited = false;
  while (total < wanted) {
    const std::int64_t n = backend_->Write(handle, buffer + total, wanted - total);
    if (n > 0) {
      total += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == -EINTR) continue;
    if (n != -EAGAIN) return TransferOutcome::Failed;  // EPIPE, ENODEV, ...; or nothing taken
    // Woken for nothing: once the limit has passed, poll would wake us at once for ever.
    if (waited && MillisecondsLeft(deadline) == 0) return TransferOutcome::TimedOut;
    waited = true;
    const int came = Wait(handle, PortWritable, deadline);
    if (came == 0) return TransferOutcome::TimedOut;
    if (came < 0) return TransferOutcome::Failed;
    // Writable, or hung up: the next write tells which.
  }
  return TransferOutcome::Done;
}

}  // namespace kiv
