// The table of machine ports found at start; ports are named by their index in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv {

inline constexpr int PortTableSize = 8;
inline constexpr int InterfaceIndexLimit = 127;  // indices 0 to 126 are examined
// A table with an entry for every index a walk examines: no listed machine is left out.
inline constexpr int WidePortTableSize = InterfaceIndexLimit;
inline constexpr std::size_t InterfacePathSize = 256;  // 255 characters and a terminator
inline constexpr std::size_t ProductIdSize = 20;       // up to 4 characters are stored
inline constexpr char VendorIdText[] = "5e2d";
inline constexpr char VendorGateText[] = "vid_5e2d";

struct PortEntry {
  char interfacePath[InterfacePathSize];  // empty in a free entry; never changed once recorded
  int handle;                             // -1 while the port is closed
  char productId[ProductIdSize];          // empty in a free entry
  std::uint8_t portNumber;                // shown as "USB%03d"
};

// The window's table of 8.
struct PortTable {
  PortEntry entries[PortTableSize];
  std::int32_t count;  // entries below count are recorded, the rest are reset
};

// A table of any size as the port layer holds it.
struct PortTableView {
  std::span<const PortEntry> entries;
  std::int32_t count;
};

}  // namespace kiv
