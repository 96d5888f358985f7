// The machine's side of the frame codec: judging request frames and building replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv {

// The longest request this machine takes; the tool's longest is 279 bytes. A longer length
// field marks the bytes as no request of ours rather than one to wait for.
inline constexpr std::size_t RequestAcceptMax = 2048;
// lead, "$i", ten digits, tag: the longest head of a command that fits 32 signed bits.
inline constexpr std::size_t RequestDigitsMax = 10;

struct RequestView {
  int command = 0;
  std::uint32_t sequence = 0;
  std::span<const std::uint8_t> payload;  // points into the bytes judged
};

enum class RequestScan {
  Sound,       // a whole, sound request frame starts here
  Incomplete,  // what is here could still become one when more bytes arrive
  NotRequest,  // no request frame starts here
};

// Judges the request frame at the start of bytes: lead 1A, "$i", the command in decimal
// without leading zeros, tag S, a length field of at least 14, the command text, the
// payload length and the CRC. On Sound, request and frameLength describe it.
RequestScan ScanRequest(std::span<const std::uint8_t> bytes, RequestView& request,
                        std::size_t& frameLength);

// A reply frame: lead 1B, whole length, app header, sequence, command byte, payload
// length, payload, CRC over all before it. Returns its length, or 0 when the payload is
// over 1280 bytes or the buffer too small.
std::size_t BuildReply(std::span<std::uint8_t> buffer, std::uint32_t sequence, std::uint8_t command,
                       std::span<const std::uint8_t> payload);

}  // namespace kiv
