/*
 * Fills the port table from a lister's walk over the platform's interfaces. The walk empties both
 * arrays, opens the lister's set and takes interfaces by index until the lister has no more or the
 * index limit is reached. Those of the maker are recorded without gaps from entry 0, or handed to
 * leftOut with a reason. Entry i and side i describe the same interface.
 */
#include "port/port_discovery.h"

#include <cstring>
#include <string_view>

#include "port/interface_path.h"

namespace kiv {

namespace {

// Strictly less, to leave room for the closing zero; a zero inside would end the path early for
// strlen.
bool FitsInterfacePath(std::string_view path) {
  return path.size() < InterfacePathSize && path.find('\0') == std::string_view::npos;
}

// Needs a path that passed FitsInterfacePath: the copy takes its full length unchecked.
void Record(PortEntry& entry, const InterfaceRecord& record) {
  record.interfacePath.copy(entry.interfacePath, record.interfacePath.size());
  entry.interfacePath[record.interfacePath.size()] = '\0';
  const std::string_view product = ProductIdOf(record.interfacePath);
  product.copy(entry.productId, product.size());
  entry.productId[product.size()] = '\0';
  entry.portNumber = record.portNumber;
  entry.handle = -1;
}

}  // namespace

void ResetPortTable(std::span<PortEntry> entries, std::span<EntrySide> sides) {
  for (PortEntry& entry : entries) {
    std::memset(entry.interfacePath, 0, sizeof entry.interfacePath);
    std::memset(entry.productId, 0, sizeof entry.productId);
    entry.handle = -1;
    entry.portNumber = 0;
  }
  for (EntrySide& side : sides) side = {};
}

std::int32_t RecordInterfaces(InterfaceLister& lister, std::span<PortEntry> entries,
                              std::span<EntrySide> sides, std::vector<LeftOutInterface>* leftOut) {
  ResetPortTable(entries, sides);
  if (leftOut != nullptr) leftOut->clear();
  // The table is already empty here, so a set that cannot be opened leaves no stale entries.
  if (!lister.OpenSet()) return 0;
  std::size_t count = 0;
  const auto leave = [&](const InterfaceRecord& record, LeftOutInterface::Why why) {
    if (leftOut != nullptr)
      leftOut->push_back({std::string(record.interfacePath), why, std::string(record.problem)});
  };
  for (int index = 0; index < InterfaceIndexLimit; ++index) {
    InterfaceRecord record;
    const InterfaceLookup lookup = lister.Interface(index, record);
    if (lookup == InterfaceLookup::NoMoreItems) break;
    // Tested before Unusable, so another maker's unusable interface is not reported.
    if (lookup == InterfaceLookup::Skipped || !MatchesVendor(record.interfacePath)) continue;
    if (lookup == InterfaceLookup::Unusable) {
      leave(record, LeftOutInterface::Why::Unusable);
    } else if (!FitsInterfacePath(record.interfacePath)) {
      leave(record, LeftOutInterface::Why::PathTooLong);
    } else if (count == entries.size()) {
      // Walked on only to say which are left out: nothing more is recorded.
      if (leftOut == nullptr) break;
      leave(record, LeftOutInterface::Why::TableFull);
    } else {
      Record(entries[count], record);
      // sides must be at least as long as entries: only entries.size() bounds count.
      sides[count] = {record.node, std::string(record.serial)};
      ++count;
    }
  }
  lister.CloseSet();
  return static_cast<std::int32_t>(count);
}

}  // namespace kiv
