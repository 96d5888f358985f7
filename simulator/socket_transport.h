// A simulated machine's node: a listening SOCK_SEQPACKET socket at DIR/dev/usb/lpN, one
// message per USB transfer, one client at a time.
//
// A second client is refused at its connect, as usblp refuses a second open: the listener's
// backlog is 0, and while a client is served the one connection that it still lets wait is
// the machine's own placeholder, so any other connect fails with EAGAIN (a blocking one waits
// until the port is free). The kernel refuses it, so a client that closes and connects again
// at once may be refused until the machine has seen it go; the tool's port layer tries again
// for a moment before it calls the port in use.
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
  // While a client is served: the listener's one waiting place taken by a connection of our
  // own; Release frees it again.
  void Hold(MachineService& service, const Instant& now);
  void Release();

  int listener_ = -1;
  int client_ = -1;
  int placeholder_ = -1;  // our own connection, waiting in the listener's backlog
  std::string path_;
  std::array<std::uint8_t, TransportReadSize> buffer_{};
};

}  // namespace kiv
