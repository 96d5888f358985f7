// What an exchange needs of the port layer: write a request, set the reply time limit,
// read a reply. Ports are named by their index in the port table.
#pragma once

#include <cstdint>

namespace kiv {

class PortChannel {
 public:
  virtual ~PortChannel() = default;
  // count: in, bytes to write; out, bytes written. Nonzero on success.
  virtual int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) = 0;
  virtual void SetReadTimeout(std::uint32_t milliseconds) = 0;
  // count: in, bytes wanted (at most the buffer's size); out, bytes read. Nonzero on success.
  virtual int ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) = 0;
};

}  // namespace kiv
