// A real USB printer gadget (/dev/g_printerN): the same machine behind the real kernel
// stack. Reads may hold several requests, or part of one; each reply is one write, and
// the host's usblp cuts it as it does for a real machine (the gadget ends a write that
// fills whole packets with a zero-length packet, which the host reads as 0 bytes).
#pragma once

#include <array>
#include <string>

#include "simulator/transport.h"

namespace kiv {

class GadgetTransport final : public Transport {
 public:
  GadgetTransport() = default;
  GadgetTransport(const GadgetTransport&) = delete;
  GadgetTransport& operator=(const GadgetTransport&) = delete;
  ~GadgetTransport() override { Unplug(); }

  bool Open(const std::string& path, std::string& error);

  int PollEntries(pollfd (&entries)[TransportPollMax], MachineService& service, bool wantWrite,
                  const Instant& now) override;
  void HandleEvents(const pollfd* entries, int count, MachineService& service,
                    SimTimeSource& time) override;
  bool Connected() const override { return fd_ >= 0 && !down_; }
  SendResult Send(std::span<const std::uint8_t> transfer) override;
  void PeerGone(MachineService& service, const Instant& now) override;
  std::int64_t RetryDeadline() const override { return down_ ? retryAt_ : NoDeadline; }
  void Unplug() override;
  TransferPolicy Policy() const override { return WholeReplyTransfers; }

 private:
  // The host is not there (not yet configured, or gone): the gadget reports a hangup at
  // once, so look again later instead of spinning. The node is closed meanwhile: keeping it
  // open while the gadget is unbound and bound again corrupts the kernel's lists.
  void GoDown(MachineService& service, const Instant& now);
  // Opens the node again; false (and nothing kept open) while no host is there.
  bool Reopen();

  std::string path_;
  int fd_ = -1;
  bool down_ = false;
  std::int64_t retryAt_ = NoDeadline;
  std::array<std::uint8_t, TransportReadSize> buffer_{};
};

}  // namespace kiv
