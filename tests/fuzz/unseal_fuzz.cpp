// Any block under any key: Unseal must not crash, and what it accepts must seal back to the
// same block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "protocol/sealed_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t keyLength = std::min<std::size_t>(data[0], size - 1);
  const std::string_view key(reinterpret_cast<const char*>(data + 1), keyLength);
  kiv::SealedBlock block{};
  const std::size_t rest = size - 1 - keyLength;
  std::memcpy(&block, data + 1 + keyLength, std::min(rest, sizeof block));

  kiv::UnsealedData out;
  if (!kiv::Unseal(key, block, out)) return 0;
  static kiv::Sealer sealer;
  const kiv::SealedBlock* again = sealer.Seal(key, out.bytes, out.length);
  if (again == nullptr || std::memcmp(again, &block, sizeof block) != 0) __builtin_trap();
  return 0;
}
