#include "port/port_discovery.h"

#include <cstring>
#include <string_view>

#include "port/interface_path.h"

namespace kiv {

namespace {

bool FitsInterfacePath(std::string_view path) {
  return path.size() < InterfacePathSize && path.find('\0') == std::string_view::npos;
}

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

void ResetPortTable(PortTable& table, std::array<int, PortTableSize>& nodes) {
  for (PortEntry& entry : table.entries) {
    std::memset(entry.interfacePath, 0, sizeof entry.interfacePath);
    std::memset(entry.productId, 0, sizeof entry.productId);
    entry.handle = -1;
    entry.portNumber = 0;
  }
  table.count = 0;
  nodes.fill(-1);
}

std::int32_t RecordInterfaces(InterfaceLister& lister, PortTable& table,
                              std::array<int, PortTableSize>& nodes) {
  ResetPortTable(table, nodes);
  if (!lister.OpenSet()) return 0;
  for (int index = 0; index < InterfaceIndexLimit && table.count < PortTableSize; ++index) {
    InterfaceRecord record;
    const InterfaceLookup lookup = lister.Interface(index, record);
    if (lookup == InterfaceLookup::NoMoreItems) break;
    if (lookup != InterfaceLookup::Found) continue;
    if (!MatchesVendor(record.interfacePath) || !FitsInterfacePath(record.interfacePath)) continue;
    Record(table.entries[table.count], record);
    nodes[static_cast<std::size_t>(table.count)] = record.node;
    ++table.count;
  }
  lister.CloseSet();
  return table.count;
}

}  // namespace kiv
