// A simulated machine's node: a listening SOCK_SEQPACKET socket at DIR/dev/usb/lpN, one
// message per USB transfer, one client at a time.
//
// Each connection is greeted before anything else (protocol/simulated_port_greeting.h): a
// second client while one is served is told the machine is in use and closed, so that the tool's
// open fails as usblp's second open does (EBUSY); the fault open-twice greets it as taken and
// then lets it go (it sees the link drop: read 0 with POLLHUP, EPIPE on write). A connection made
// after the first one has closed takes over, however soon it comes: the old one's hangup is
// checked first (a client's close is seen before its next connect).
#pragma once

#include <array>
#include <string>

#include "simulator/transport.h"

namespace kiv {

class SocketTransport final : public Transport {
 public:
  SocketTransport() = default;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;
  ~SocketTransport() override { Unplug(); }

  bool Listen(const std::string& path, std::string& error);

  int PollEntries(pollfd (&entries)[TransportPollMax], MachineService& service, bool wantWrite,
                  const Instant& now) override;
  void HandleEvents(const pollfd* entries, int count, MachineService& service,
                    SimTimeSource& time) override;
  bool Connected() const override { return client_ >= 0; }
  SendResult Send(std::span<const std::uint8_t> transfer) override;
  void PeerGone(MachineService& service, const Instant& now) override;
  void Unplug() override;
  TransferPolicy Policy() const override { return UsblpTransfers; }

 private:
  void Accept(MachineService& service, SimTimeSource& time);
  enum class ReadResult { Read, Idle, Gone };
  // Reads one message; Gone once the peer has gone and nothing is left.
  ReadResult ReadClient(MachineService& service, SimTimeSource& time);
  bool PeerHungUp() const;
  void DropClient(MachineService& service, const Instant& now);

  int listener_ = -1;
  int client_ = -1;
  std::string path_;
  std::array<std::uint8_t, TransportReadSize> buffer_{};
};

}  // namespace kiv
