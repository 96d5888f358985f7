// Filling the port table from the platform's printer-class interfaces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "port/interface_lister.h"
#include "port/port_table.h"

namespace kiv {

// A maker's interface that the walk saw but did not record, and why.
struct LeftOutInterface {
  enum class Why {
    TableFull,    // the table had no free entry
    PathTooLong,  // the path does not fit interfacePath (or holds a zero character)
    Unusable,     // the lister says why in detail
  };
  std::string interfacePath;
  Why why = Why::TableFull;
  std::string detail;
};

// What discovery keeps beside an entry, outside the table: how it is reached, and the
// device's serial as the lister read it (empty when the path tells it).
struct EntrySide {
  int node = -1;
  std::string serial;
};

// Every entry emptied, handle -1; each side reset. Closes nothing.
void ResetPortTable(std::span<PortEntry> entries, std::span<EntrySide> sides);

// Resets the table, then records the maker's interfaces in the lister's order, as many as
// entries has room for; sides[i] receives entry i's node and serial. A path that does not
// fit interfacePath (over 255 characters, or holding a zero character) is not recorded.
// Each of the maker's interfaces that is not recorded goes to leftOut (when given), in the
// lister's order. Returns the new count.
std::int32_t RecordInterfaces(InterfaceLister& lister, std::span<PortEntry> entries,
                              std::span<EntrySide> sides, std::vector<LeftOutInterface>* leftOut);

}  // namespace kiv
