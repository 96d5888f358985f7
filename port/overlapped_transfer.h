// Timed transfers with overlapped I/O on Windows: an event for the transfer, a wait within
// the limit, and on a time-out CancelIo and a wait for the end that is bounded too, so that a
// driver slow to end the cancel cannot hold the caller. Each transfer moves through a buffer
// of the port's own: a transfer that still has not ended after that wait marks the port lost
// (its handle is closed, later transfers fail), and its buffer and control record stay
// reserved until the system has ended it, while the caller's buffer is free when the call
// returns. The events (one per direction) are made with the handle rather than per transfer:
// under Wine each make and close is a round trip to the server, a fifth of a ReadClock.
#pragma once

#include <array>
#include <cstdint>

#include "port/port_transfer.h"

namespace kiv {

inline constexpr int OverlappedHandleMax = 16;
// The most one transfer moves (a reply frame is 1298 bytes); a longer read takes this much
// of a message and leaves the rest queued.
inline constexpr std::uint32_t OverlappedTransferRoom = 2048;
// How long a cancelled transfer is given to end.
inline constexpr std::uint32_t CancelEndMilliseconds = 500;

class OverlappedTransfer final : public PortTransfer {
 public:
  // cancel stands in for CancelIo (a test's cancel that never reaches the transfer).
  using CancelCall = int (*)(void* file);
  explicit OverlappedTransfer(CancelCall cancel = nullptr);
  ~OverlappedTransfer() override;
  OverlappedTransfer(const OverlappedTransfer&) = delete;
  OverlappedTransfer& operator=(const OverlappedTransfer&) = delete;

  // CreateFileA on the data stream; a pipe is switched to message read mode, so that
  // one read takes one reply whole.
  int Open(int node, const char* dataStream) override;
  TransferOutcome Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                       std::uint32_t milliseconds, std::uint32_t& total) override;
  TransferOutcome Write(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                        std::uint32_t milliseconds, std::uint32_t& total) override;
  void Close(int handle) override;

  // Transfers not yet ended by the system after their port was given up.
  int Unended();

  struct Channel {
    void* event = nullptr;
    alignas(8) unsigned char control[32]{};  // OVERLAPPED
    bool unended = false;                    // the system still refers to control and room
    std::array<std::uint8_t, OverlappedTransferRoom> room{};
  };

 private:
  struct Port {
    void* file = nullptr;  // HANDLE; nullptr when closed
    bool open = false;     // the slot is handed out
    Channel read, write;
  };
  Port* PortOf(int handle);
  TransferOutcome Move(Port& port, Channel& channel, bool read, std::uint8_t* buffer,
                       std::uint32_t wanted, std::uint32_t milliseconds, std::uint32_t& total);
  // Frees what transfers that have ended since held; a slot is reused only then.
  void Reap(Port& port);

  CancelCall cancel_;
  std::array<Port, OverlappedHandleMax> ports_{};
};

// errno for a Win32 error of an open, as LastOpenError reports it.
int ErrnoOfOpenError(unsigned long error);

}  // namespace kiv
