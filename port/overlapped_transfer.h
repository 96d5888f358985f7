// Timed transfers with overlapped I/O on Windows: an event for the transfer, a wait within
// the limit, and on a time-out CancelIo and a waiting GetOverlappedResult, so that the
// caller's buffer is free when the call returns. The events (one per direction) are made
// with the handle rather than per transfer: under Wine each make and close is a round trip
// to the server, a fifth of a ReadClock.
#pragma once

#include <array>

#include "port/port_transfer.h"

namespace kiv {

inline constexpr int OverlappedHandleMax = 16;

class OverlappedTransfer final : public PortTransfer {
 public:
  OverlappedTransfer() = default;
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

 private:
  struct Port {
    void* file = nullptr;  // HANDLE; nullptr for a free slot
    void* readEvent = nullptr;
    void* writeEvent = nullptr;
  };
  const Port* PortOf(int handle) const;

  std::array<Port, OverlappedHandleMax> ports_{};
};

// errno for a Win32 error of an open, as LastOpenError reports it.
int ErrnoOfOpenError(unsigned long error);

}  // namespace kiv
