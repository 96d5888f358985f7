/*
 * Judges request bytes from front to back and builds reply frames in the caller's buffer.
 * ScanRequest answers NotRequest where the bytes break the format and Incomplete where they run
 * out first, so a caller can keep a partial frame and scan it again from its start. Its outputs
 * are written only on Sound. BuildReply fills the fields in order and ends with the CRC over all
 * of them.
 */
#include "simulator/request_frame.h"

#include <algorithm>
#include <cstring>

#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"

namespace kiv {

RequestScan ScanRequest(std::span<const std::uint8_t> bytes, RequestView& request,
                        std::size_t& frameLength) {
  const std::uint8_t* b = bytes.data();
  const std::size_t size = bytes.size();
  static constexpr std::uint8_t kLead[3] = {RequestLead, '$', 'i'};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= size) return RequestScan::Incomplete;
    if (b[i] != kLead[i]) return RequestScan::NotRequest;
  }

  std::size_t i = 3;
  std::uint64_t command = 0;
  while (i < size && b[i] >= '0' && b[i] <= '9') {
    // An eleventh digit is refused before it is added, so command cannot overflow its 64 bits;
    // 9999999999 still fits and then fails the 32-bit limit below.
    if (i - 3 == RequestDigitsMax) return RequestScan::NotRequest;
    command = command * 10 + (b[i] - '0');
    ++i;
  }
  const std::size_t digits = i - 3;
  if (digits > 1 && b[3] == '0') return RequestScan::NotRequest;
  if (command > 0x7FFFFFFF) return RequestScan::NotRequest;
  if (i == size) return RequestScan::Incomplete;
  if (digits == 0 || b[i] != static_cast<std::uint8_t>(LinkTag)) return RequestScan::NotRequest;
  const std::size_t L = i + 1;

  if (size < L + 2) return RequestScan::Incomplete;
  const std::uint32_t length = GetBigEndian(b + L, 2);
  // length counts what follows its own two bytes: sequence 4, text 4, payload length 2, payload,
  // CRC 4, hence 14 for an empty payload. The lower bound also keeps length - 14 below from
  // wrapping.
  if (length < 14 || L + 2 + length > RequestAcceptMax) return RequestScan::NotRequest;

  // The command text is the head from its digits on, at most 4 bytes, zero-filled.
  std::uint8_t text[4]{};
  // Command 7 gives "7S" and two zeros; 12345 gives "1234".
  std::memcpy(text, b + 3, std::min<std::size_t>(4, L - 3));
  for (std::size_t k = 0; k < 4; ++k) {
    if (L + 6 + k >= size) return RequestScan::Incomplete;
    if (b[L + 6 + k] != text[k]) return RequestScan::NotRequest;
  }
  if (size < L + 12) return RequestScan::Incomplete;
  const std::uint32_t n = GetBigEndian(b + L + 10, 2);
  if (n != length - 14) return RequestScan::NotRequest;

  if (size < L + 2 + length) return RequestScan::Incomplete;
  if (FrameCrc({b + L, n + 12}) != GetBigEndian(b + L + 12 + n, 4)) return RequestScan::NotRequest;

  request.command = static_cast<int>(command);
  request.sequence = GetBigEndian(b + L + 2, 4);
  request.payload = {b + L + 12, n};
  frameLength = L + 2 + length;
  return RequestScan::Sound;
}

std::size_t BuildReply(std::span<std::uint8_t> buffer, std::uint32_t sequence, std::uint8_t command,
                       std::span<const std::uint8_t> payload) {
  const std::size_t n = payload.size();
  if (n > ReplyPayloadMax || buffer.size() < n + ReplyOverhead) return 0;
  std::uint8_t* f = buffer.data();
  f[0] = ReplyLead;
  PutBigEndian(f + 1, static_cast<std::uint32_t>(n + ReplyOverhead), 2);
  PutBigEndian(f + 3, RtcAppHeader, 4);
  PutBigEndian(f + 7, sequence, 4);
  f[11] = command;
  PutBigEndian(f + 12, static_cast<std::uint32_t>(n), 2);
  // memmove, since the payload may already lie in buffer, where SimMachine::Handle puts it.
  if (n != 0) std::memmove(f + ReplyPayloadOffset, payload.data(), n);
  PutBigEndian(f + ReplyPayloadOffset + n, FrameCrc({f, ReplyPayloadOffset + n}), 4);
  return n + ReplyOverhead;
}

}  // namespace kiv
