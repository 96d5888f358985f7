// Any bytes in the receive buffer: CheckResponse must never read past it nor crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  // The buffer is exactly 1298 bytes on the heap, so ASan sees any read beyond it.
  auto* frame = new std::uint8_t[kiv::ReplyFrameMax];
  std::memset(frame, 0, kiv::ReplyFrameMax);
  kiv::LinkState link;
  link.appHeader = kiv::RtcAppHeader;
  link.tag = kiv::LinkTag;
  std::size_t used = 0;
  if (size >= 5) {  // the first bytes pick the link values to check against
    link.sequence = kiv::GetBigEndian(data, 4);
    link.expectedCommand = data[4];
    used = 5;
  }
  const std::size_t n = std::min(size - used, kiv::ReplyFrameMax);
  std::memcpy(frame, data + used, n);
  std::span<const std::uint8_t, kiv::ReplyFrameMax> view(frame, kiv::ReplyFrameMax);
  const int full = kiv::CheckResponse(link, view, 0, sink);
  const int loose = kiv::CheckResponse(link, view, 1, sink);
  if (full && !loose) __builtin_trap();  // skipping checks can only accept more
  if (full) {
    const std::uint32_t T = kiv::GetBigEndian(frame + 1, 2);
    if (T < kiv::ReplyOverhead || T > kiv::ReplyFrameMax) __builtin_trap();
  }
  delete[] frame;
  return 0;
}
