// Request and reply frames, their CRC, and the link values that tie a reply to its request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace kiv {

inline constexpr std::uint8_t RequestLead = 0x1A;
inline constexpr std::uint8_t ReplyLead = 0x1B;
inline constexpr std::uint32_t InitialSequence = 0x12345678;
// A reply frame is lead, length, app header, sequence, command ID, payload length,
// payload and CRC: 18 bytes besides its payload, 1298 at most.
inline constexpr std::size_t ReplyFrameMax = 1298;
inline constexpr std::size_t ReplyOverhead = 18;
inline constexpr std::size_t ReplyPayloadMax = ReplyFrameMax - ReplyOverhead;
inline constexpr std::size_t ReplyPayloadOffset = 14;
// A request is its ASCII head (lead, "$i", the command in decimal, the tag), then
// length, sequence, command text, payload length, payload and CRC: 16 bytes besides head and payload.
inline constexpr std::size_t RequestOverhead = 12;  // after the head, before the payload
inline constexpr std::size_t RequestPayloadMax = 65521;  // n + 14 must fit 16 bits
inline constexpr std::size_t RequestHeadMax = 15;        // lead, "$i", "-2147483648", tag

// The values that tie a reply to the request in flight. One per link.
struct LinkState {
  std::uint32_t appHeader = 0;
  char tag = 0;
  std::int32_t port = 0;
  std::uint32_t sequence = InitialSequence;  // advanced before each request is framed
  std::int32_t expectedCommand = 0;
};

// The left-shifting frame CRC: polynomial 0xEDB88320 fed in at the top bit, start
// 0xFFFFFFFF, no final inversion. Not the common reflected CRC-32.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0xEDB88320u : r << 1;
    table[i] = r;
  }
  return table;
}
// Built at compile time, so it needs no first-use flag and no guard.
inline constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

constexpr std::uint32_t CrcStart() { return 0xFFFFFFFFu; }
std::uint32_t CrcUpdate(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
constexpr std::uint32_t CrcFinish(std::uint32_t crc) { return crc; }
inline std::uint32_t FrameCrc(std::span<const std::uint8_t> bytes) {
  return CrcFinish(CrcUpdate(CrcStart(), bytes.data(), bytes.size()));
}

// count 1 to 4; 0 or less writes nothing / gives 0.
void PutBigEndian(std::uint8_t* destination, std::uint32_t value, int count);
std::uint32_t GetBigEndian(const std::uint8_t* source, int count);

// Largest request for a payload of n bytes.
constexpr std::size_t RequestFrameMax(std::size_t payloadLength) {
  return RequestHeadMax + RequestOverhead + payloadLength + 4;
}

// Frames a request into buffer, sets expectedCommand and advances sequence. Returns the
// frame length, or 0 (touching nothing) when the payload exceeds 65521 bytes or the frame
// would not fit the buffer.
std::size_t BuildRequest(LinkState& link, std::span<std::uint8_t> buffer, int command,
                         std::span<const std::uint8_t> payload);

// 1 when the reply in frame is sound for link; otherwise prints one diagnostic line to out
// and returns 0. Reads the frame's own fields only, never past byte 1297.
int CheckResponse(const LinkState& link, std::span<const std::uint8_t, ReplyFrameMax> frame,
                  int skipSequenceCheck, std::FILE* out = stdout);

}  // namespace kiv
