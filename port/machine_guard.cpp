#include "port/machine_guard.h"

#include <cstdint>
#include <cstdio>

namespace kiv {

std::string MachineGuardName(std::string_view interfacePath) {
  // FNV-1a, 64 bits: the same name in every program and build.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : interfacePath) {
    const auto lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    hash = (hash ^ lower) * 0x100000001b3ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("Global\\kivRtcUtil-machine-") + digits;
}

}  // namespace kiv
