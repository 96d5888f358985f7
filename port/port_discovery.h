// Filling the port table from the platform's printer-class interfaces.
#pragma once

#include <array>
#include <cstdint>

#include "port/interface_lister.h"
#include "port/port_table.h"

namespace kiv {

inline constexpr int InterfaceIndexLimit = 127;  // indices 0 to 126 are examined

// Every entry emptied, handle -1, count 0; each node -1. Closes nothing.
void ResetPortTable(PortTable& table, std::array<int, PortTableSize>& nodes);

// Resets the table, then records the maker's interfaces in the lister's order, at most 8.
// nodes[i] receives the device node of entry i. A path that does not fit interfacePath
// (over 255 characters, or holding a zero character) is skipped. Returns the new count.
std::int32_t RecordInterfaces(InterfaceLister& lister, PortTable& table,
                              std::array<int, PortTableSize>& nodes);

}  // namespace kiv
