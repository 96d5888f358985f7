// The device nodes behind the ports: open, move bytes without waiting, wait, close.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

enum PortEvent : unsigned {
  PortReadable = 1,
  PortWritable = 2,
  PortHungUp = 4,
  PortError = 8,
};

// Failures are negative errno values (-EAGAIN, -EIO, ...), as the kernel reports them.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // A handle (0 or more) for the node that discovery recorded, or -errno.
  virtual int Open(int node) = 0;
  // Bytes moved (0 or more) or -errno; never waits.
  virtual std::int64_t Read(int handle, std::uint8_t* buffer, std::uint32_t count) = 0;
  virtual std::int64_t Write(int handle, const std::uint8_t* buffer, std::uint32_t count) = 0;
  // The PortEvent bits that came, 0 when the milliseconds passed first, or -errno.
  // PortHungUp and PortError come whether asked for or not.
  virtual int Poll(int handle, unsigned events, int milliseconds) = 0;
  virtual void Close(int handle) = 0;
  // The node as the user knows it (a file name), for messages; empty when it has none.
  virtual std::string NodeName(int node) const {
    static_cast<void>(node);
    return {};
  }
};

}  // namespace kiv
