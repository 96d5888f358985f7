// The device nodes dev/usb/lpN: usblp character devices, or under a test root the
// SOCK_SEQPACKET sockets of simulated machines (and character devices) that lie inside the
// tree. Nothing else is opened.
#pragma once

#include <cstdint>
#include <vector>

#include "port/port_backend.h"
#include "port/sysroot.h"

namespace kiv {

class DeviceNodeBackend final : public PortBackend {
 public:
  explicit DeviceNodeBackend(Sysroot sysroot);

  int Open(int node) override;
  std::int64_t Read(int handle, std::uint8_t* buffer, std::uint32_t count) override;
  std::int64_t Write(int handle, const std::uint8_t* buffer, std::uint32_t count) override;
  int Poll(int handle, unsigned events, int milliseconds) override;
  void Close(int handle) override;
  std::string NodeName(int node) const override;

 private:
  // greets: the node is kiv-rtc-sim's, which says first whether the machine is ours.
  int OpenSocket(int place, bool greets);
  bool IsSocket(int handle) const;

  Sysroot sysroot_;
  std::vector<bool> sockets_;  // by handle: written with send(), the others with write()
};

}  // namespace kiv
