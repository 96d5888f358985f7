/*
 * Turns a command and its payload into a request frame, and decides whether a received frame
 * answers that request. BuildRequest leaves the new sequence and the command in LinkState, and
 * CheckResponse compares the reply with those same values, so a reply has to be checked before the
 * next request is built. Both directions share the big-endian helpers and the frame CRC.
 */
#include "protocol/frame_codec.h"

#include <cinttypes>
#include <cstring>

namespace kiv {

std::uint32_t CrcUpdate(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  // The top byte of crc picks the table entry. A count of 0 returns crc unchanged, and a long run
  // may be fed in pieces.
  for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ CrcTable[(crc >> 24) ^ bytes[i]];
  return crc;
}

void PutBigEndian(std::uint8_t* destination, std::uint32_t value, int count) {
  // Filling from the last byte backwards drops whatever exceeds count bytes: 0x12345 with count 2
  // gives 23 45.
  for (int i = count - 1; i >= 0; --i) {
    destination[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint32_t GetBigEndian(const std::uint8_t* source, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | source[i];
  return value;
}

std::size_t BuildRequest(LinkState& link, std::span<std::uint8_t> buffer, int command,
                         std::span<const std::uint8_t> payload) {
  char head[RequestHeadMax + 1];
  // Command 26 with tag S gives the six bytes 1A 24 69 32 36 53.
  const int headLength = std::snprintf(head, sizeof head, "\x1a$i%d%c", command, link.tag);
  const std::size_t n = payload.size();
  if (headLength <= 0 || n > RequestPayloadMax) return 0;
  const auto L = static_cast<std::size_t>(headLength);
  const std::size_t frameLength = L + RequestOverhead + n + 4;
  if (frameLength > buffer.size()) return 0;

  // Every refusal stands above this line; one placed lower could use up a sequence number for a
  // request that is never sent.
  link.expectedCommand = command;
  std::uint8_t* frame = buffer.data();
  std::memcpy(frame, head, L);
  // The length counts what follows it: sequence 4, text 4, payload length 2, payload n, CRC 4.
  PutBigEndian(frame + L, static_cast<std::uint32_t>(n + 14), 2);
  link.sequence += 1;
  PutBigEndian(frame + L + 2, link.sequence, 4);
  // The command text is the head from its digits on, at most 4 bytes, zero-filled.
  std::uint8_t* text = frame + L + 6;
  std::memset(text, 0, 4);
  // Skipping the lead and "$i", command 26 yields 32 36 53 00.
  std::memcpy(text, head + 3, std::min<std::size_t>(4, L - 3));
  PutBigEndian(frame + L + 10, static_cast<std::uint32_t>(n), 2);
  if (n != 0) std::memcpy(frame + L + 12, payload.data(), n);
  // The request CRC starts at the length field and leaves out the ASCII head, whereas the reply
  // CRC includes its lead byte.
  PutBigEndian(frame + L + 12 + n, FrameCrc({frame + L, n + 12}), 4);
  return frameLength;
}

int CheckResponse(const LinkState& link, std::span<const std::uint8_t, ReplyFrameMax> frame,
                  int skipSequenceCheck, std::FILE* out) {
  const std::uint8_t* f = frame.data();
  const std::uint32_t T = GetBigEndian(f + 1, 2);
  const std::uint32_t n = GetBigEndian(f + 12, 2);
  if (f[0] != ReplyLead) {
    std::fprintf(out, "Pkt Header %02x != %02x Error!!!\n", unsigned{f[0]}, unsigned{ReplyLead});
    return 0;
  }
  if (T > ReplyFrameMax) {
    std::fprintf(out, "Pkt Len %d > %d Error!!!\n", static_cast<int>(T), static_cast<int>(ReplyFrameMax));
    return 0;
  }
  const std::uint32_t appHeader = GetBigEndian(f + 3, 4);
  if (appHeader != link.appHeader) {
    std::fprintf(out, "Pkt AppHeader %08" PRIx32 " != %08" PRIx32 " Error!!!\n", appHeader, link.appHeader);
    return 0;
  }
  if (!skipSequenceCheck) {
    const std::uint32_t sequence = GetBigEndian(f + 7, 4);
    if (sequence != link.sequence) {
      std::fprintf(out, "Pkt CmdSeq %04" PRIx32 " != %04" PRIx32 " Error!!!\n", sequence, link.sequence);
      return 0;
    }
    if (f[11] != link.expectedCommand) {
      std::fprintf(out, "Pkt CmdID %02x != %02x Error!!!\n", unsigned{f[11]},
                   static_cast<unsigned>(link.expectedCommand));
      return 0;
    }
  }
  // n is never negative, so a T below 18 fails here, which keeps T - 4 from wrapping below. A T of
  // 22 needs an n of 4.
  if (static_cast<long>(n) != static_cast<long>(T) - static_cast<long>(ReplyOverhead)) {
    std::fprintf(out, "Status Len %d != %d Error!!!\n", static_cast<int>(n),
                 static_cast<int>(T) - static_cast<int>(ReplyOverhead));
    return 0;
  }
  // Here T is 18..1298, so the CRC field at T - 4 lies inside the buffer.
  const std::uint32_t computed = FrameCrc({f, T - 4});
  const std::uint32_t received = GetBigEndian(f + ReplyPayloadOffset + n, 4);
  if (computed != received) {
    std::fprintf(out, "CRC %08" PRIx32 " != %08" PRIx32 " Error!!!\n", computed, received);
    return 0;
  }
  return 1;
}

}  // namespace kiv
