// How one machine's bytes come and go. The sysroot's sockets and a USB printer gadget
// differ only here; everything they carry goes through a MachineService.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "simulator/machine_service.h"
#include "simulator/time_source.h"

namespace kiv {

inline constexpr int TransportPollMax = 2;
inline constexpr std::size_t TransportReadSize = 4096;

struct SendResult {
  enum Kind { Sent, WouldBlock, NoPeer } kind;
  std::size_t count;  // bytes that went out, for Sent
};

class Transport {
 public:
  virtual ~Transport() = default;

  // The descriptors to wait on; reading when the service wants to, writing when a send
  // would block. Returns how many entries it filled.
  virtual int PollEntries(pollfd (&entries)[TransportPollMax], MachineService& service,
                          bool wantWrite, const Instant& now) = 0;
  // After the wait: takes connections, reads into the service, notices a peer gone.
  virtual void HandleEvents(const pollfd* entries, int count, MachineService& service,
                            SimTimeSource& time) = 0;

  virtual bool Connected() const = 0;
  virtual SendResult Send(std::span<const std::uint8_t> transfer) = 0;
  // After a send found the peer gone.
  virtual void PeerGone(MachineService& service, const Instant& now) = 0;
  // When to look again for a peer that went away; NoDeadline when not waiting for one.
  virtual std::int64_t RetryDeadline() const { return NoDeadline; }
  // The machine goes: the connection drops and the node disappears.
  virtual void Unplug() = 0;
  virtual TransferPolicy Policy() const = 0;
};

}  // namespace kiv
