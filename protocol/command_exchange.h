// One request and one reply under the link lock, and the commands the tool sends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "protocol/clock_record.h"
#include "protocol/frame_codec.h"
#include "protocol/link_lock.h"
#include "protocol/link_sequence.h"
#include "protocol/port_channel.h"
#include "protocol/sealed_payload.h"

namespace kiv {

enum Command : int {
  ReadRTC = 1,
  GetDevID = 8,
  GetDevName = 10,
  SetRTCDirect = 26,
};

// The command's name as the protocol spells it; nullptr for a number that is none of them.
constexpr const char* CommandName(int command) {
  switch (command) {
    case ReadRTC:
      return "ReadRTC";
    case GetDevID:
      return "GetDevID";
    case GetDevName:
      return "GetDevName";
    case SetRTCDirect:
      return "SetRTCDirect";
    default:
      return nullptr;
  }
}

// "RTC" and a zero byte, read big-endian, and the tag that ends every request head.
inline constexpr std::uint32_t RtcAppHeader = 0x52544300;
inline constexpr char LinkTag = 'S';

// The SetRTCDirect request: head of 6, 12 framing bytes, the block, the CRC.
inline constexpr std::size_t RequestBufferSize = 6 + RequestOverhead + SealedBlockSize + 4;
static_assert(RequestBufferSize == 279);

// The steady clock, in microseconds, that a reply's time limit is kept on.
using SteadyMicrosCall = std::int64_t (*)();
std::int64_t SteadyMicros();

// How many more bytes the reply read so far (got bytes of frame) needs to be whole: its own
// length field says how long it is. 0 once it is whole, or once its lead or its length shows
// that it is no sound reply (it is then validated as it is, and fails).
std::uint32_t ReplyBytesWanted(std::span<const std::uint8_t, ReplyFrameMax> frame,
                               std::uint32_t got);

// The link: its state, lock and buffers, one per process. Nothing is allocated per exchange.
class Link {
 public:
  // With a sequence of its own, from InitialSequence.
  explicit Link(PortChannel& port) : port_(port), sequence_(&ownSequence_) {}
  // Drawing its numbers from sequence, which other links share.
  Link(PortChannel& port, LinkSequence& sequence) : port_(port), sequence_(&sequence) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Names the port and the reply values; creates the lock on the first call only.
  void InitLink(std::uint32_t appHeader, char tag, int port);
  void CloseLinkLock();
  // The next request drawn from the link's sequence carries sequence + 1.
  void StartSequenceAt(std::uint32_t sequence) { sequence_->StartAt(sequence); }

  static std::uint32_t ReplyTimeout(unsigned command);

  // Returns the reply payload length n (0 on any failure); copies at most destination.size()
  // bytes of it. Fails at once, sending nothing, when an exchange of this thread is in
  // progress or the lock does not exist.
  std::uint32_t Exchange(int command, std::span<std::uint8_t> destination,
                         std::span<const std::uint8_t> payload, std::uint32_t replyTimeout);
  std::uint32_t Query(int command, std::span<const std::uint8_t> payload,
                      std::span<std::uint8_t> destination);
  // 1 with status stored on a 4-byte reply; 0 otherwise, status untouched.
  int SendSealed(int command, std::string_view key, std::span<const std::uint8_t> data,
                 std::uint32_t& status);
  // The same for a block sealed beforehand, so that the request leaves at a chosen instant.
  int SendSealedBlock(int command, const SealedBlock& block, std::uint32_t& status);
  // With a reply time limit of the caller's (one that must end by a deadline).
  int SendSealedBlock(int command, const SealedBlock& block, std::uint32_t& status,
                      std::uint32_t replyTimeout);
  // The ClockReply after a 9-byte reply; nullptr otherwise.
  const ClockRecord* ReadClock();

  // A test's clock in place of SteadyMicros.
  void SetSteadyClock(SteadyMicrosCall now) { steadyMicros_ = now; }

  // Where CheckResponse's diagnostic lines go (standard output unless changed).
  void SetDiagnostics(std::FILE* out) { diagnostics_ = out; }
  // True when the last exchange got a sound reply, even an empty one.
  bool LastExchangeAnswered() const { return answered_; }

  bool ExchangeInProgress() const { return linkLock_.Count() == 0 && linkLock_.Exists(); }

  const LinkState& State() const { return state_; }
  const LinkLock& Lock() const { return linkLock_; }
  std::span<const std::uint8_t, RequestBufferSize> RequestBuffer() const { return requestBuffer_; }
  std::span<const std::uint8_t, ReplyFrameMax> ReplyBuffer() const { return replyBuffer_; }
  const ClockRecord& ClockReply() const { return clockReply_; }
  const Sealer& Sealing() const { return sealer_; }

 private:
  int SendRequest(int command, std::span<const std::uint8_t> payload);
  std::uint32_t ReceiveReply(std::span<std::uint8_t> destination, std::uint32_t replyTimeout);

  PortChannel& port_;
  LinkSequence ownSequence_;
  LinkSequence* sequence_;
  LinkState state_;
  LinkLock linkLock_;
  std::array<std::uint8_t, RequestBufferSize> requestBuffer_{};
  std::array<std::uint8_t, ReplyFrameMax> replyBuffer_{};
  ClockRecord clockReply_{};
  Sealer sealer_;
  std::FILE* diagnostics_ = stdout;
  SteadyMicrosCall steadyMicros_ = SteadyMicros;
  bool answered_ = false;
};

}  // namespace kiv
