// One timed transfer on an open port. This is where the platforms differ: Linux polls a
// non-blocking node (PolledTransfer over a PortBackend), Windows waits on overlapped I/O.
// Either way no transfer refers to the caller's buffer once a call has returned.
#pragma once

#include <cstdint>

namespace kiv {

enum class TransferOutcome { Done, TimedOut, Failed };

class PortTransfer {
 public:
  virtual ~PortTransfer() = default;
  // node: what discovery recorded for the port; dataStream: its interface path, "\" and the
  // data stream's name. A handle (0 or more), or -errno (EBUSY: another program holds it).
  virtual int Open(int node, const char* dataStream) = 0;
  // total: bytes moved so far, also when the limit passed or the transfer failed. wanted
  // is never 0.
  virtual TransferOutcome Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                               std::uint32_t milliseconds, std::uint32_t& total) = 0;
  virtual TransferOutcome Write(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                                std::uint32_t milliseconds, std::uint32_t& total) = 0;
  virtual void Close(int handle) = 0;
};

}  // namespace kiv
