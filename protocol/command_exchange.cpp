#include "protocol/command_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kiv {

std::int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t ReplyBytesWanted(std::span<const std::uint8_t, ReplyFrameMax> frame,
                               std::uint32_t got) {
  if (got == 0) return ReplyFrameMax;
  if (frame[0] != ReplyLead || got >= ReplyFrameMax) return 0;
  if (got < 3) return static_cast<std::uint32_t>(ReplyFrameMax) - got;
  const std::uint32_t length = GetBigEndian(frame.data() + 1, 2);
  if (length > ReplyFrameMax || length < ReplyOverhead || got >= length) return 0;
  return length - got;
}

void Link::InitLink(std::uint32_t appHeader, char tag, int port) {
  state_.appHeader = appHeader;
  state_.tag = tag;
  state_.port = port;
  linkLock_.Create();  // only the first call creates it
}

void Link::CloseLinkLock() {
  linkLock_.Close();
}

std::uint32_t Link::ReplyTimeout(unsigned command) {
  switch (command) {
    case 2:
    case 9:
    case 11:
    case 13:
    case 15:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 25:
    case 26:
      return 3000;
    // Callers cast the command to unsigned, so a negative one matches no case and lands here.
    default:
      return 500;
  }
}

int Link::SendRequest(int command, std::span<const std::uint8_t> payload) {
  // BuildRequest advances the state's number by one: to the one drawn now.
  state_.sequence = sequence_->Draw() - 1;
  const std::size_t length = BuildRequest(state_, requestBuffer_, command, payload);
  if (length == 0) return 0;
  auto count = static_cast<std::uint32_t>(length);
  return port_.WritePort(state_.port, requestBuffer_.data(), count);
}

// One read takes a reply that comes whole. One that comes in pieces (USB ends a read at a
// short packet), or after reads of nothing, is read on until its own length is there, within
// the one time limit from the first read.
std::uint32_t Link::ReceiveReply(std::span<std::uint8_t> destination, std::uint32_t replyTimeout) {
  // A zeroed buffer keeps bytes of an earlier reply from completing a short one.
  replyBuffer_.fill(0);
  port_.SetReadTimeout(replyTimeout);
  const std::int64_t deadline = steadyMicros_() + std::int64_t{replyTimeout} * 1000;
  std::uint32_t got = 0;
  std::uint32_t wanted = ReplyFrameMax;
  bool limitMoved = false;
  bool whole = false;
  for (;;) {
    std::uint32_t count = wanted;
    if (!port_.ReadPort(state_.port, replyBuffer_.data() + got, count)) break;
    got += std::min(count, wanted);
    wanted = ReplyBytesWanted(replyBuffer_, got);
    if (wanted == 0) {
      whole = true;
      break;
    }
    const std::int64_t left = deadline - steadyMicros_();
    if (left <= 0) break;
    port_.SetReadTimeout(static_cast<std::uint32_t>((left + 999) / 1000));
    limitMoved = true;
  }
  if (limitMoved) port_.SetReadTimeout(replyTimeout);
  if (!whole) return 0;
  if (!CheckResponse(state_, replyBuffer_, 0, diagnostics_)) return 0;
  answered_ = true;
  const std::uint32_t n = GetBigEndian(replyBuffer_.data() + 12, 2);
  const std::size_t copied = std::min<std::size_t>(n, destination.size());
  if (copied != 0)
    std::memcpy(destination.data(), replyBuffer_.data() + ReplyPayloadOffset, copied);
  return n;
}

std::uint32_t Link::Exchange(int command, std::span<std::uint8_t> destination,
                             std::span<const std::uint8_t> payload, std::uint32_t replyTimeout) {
  if (!linkLock_.Acquire()) return 0;
  // Cleared under the lock, so the success of an earlier exchange cannot pass for this one's.
  answered_ = false;
  std::uint32_t result = 0;
  if (SendRequest(command, payload)) result = ReceiveReply(destination, replyTimeout);
  linkLock_.Release();
  return result;
}

std::uint32_t Link::Query(int command, std::span<const std::uint8_t> payload,
                          std::span<std::uint8_t> destination) {
  return Exchange(command, destination, payload, ReplyTimeout(static_cast<unsigned>(command)));
}

int Link::SendSealed(int command, std::string_view key, std::span<const std::uint8_t> data,
                     std::uint32_t& status) {
  const SealedBlock* block = sealer_.Seal(key, data.data(), static_cast<int>(data.size()));
  if (block == nullptr) return 0;
  return SendSealedBlock(command, *block, status);
}

int Link::SendSealedBlock(int command, const SealedBlock& block, std::uint32_t& status) {
  return SendSealedBlock(command, block, status, ReplyTimeout(static_cast<unsigned>(command)));
}

int Link::SendSealedBlock(int command, const SealedBlock& block, std::uint32_t& status,
                          std::uint32_t timeout) {
  std::uint8_t reply[4];
  // Only a reply of exactly 4 bytes counts as a status; otherwise the caller's status keeps its
  // old value.
  if (Exchange(command, reply, {block.Bytes(), SealedBlockSize}, timeout) != 4) return 0;
  status = GetBigEndian(reply, 4);
  return 1;
}

const ClockRecord* Link::ReadClock() {
  std::uint8_t* destination = clockReply_.Bytes();
  // The reply is copied before its length is judged, so a failed call can still change
  // clockReply_, and with it a record returned earlier.
  if (Query(ReadRTC, {}, {destination, ClockRecordSize}) != ClockRecordSize) return nullptr;
  return &clockReply_;
}

}  // namespace kiv
