/*
 * Lists the one recorded interface at index 0 and nothing beyond it; until a path that is not
 * empty has been recorded, index 0 gives NoMoreItems too.
 */
#include "port/recorded_interface.h"

namespace kiv {

void RecordedInterface::Record(std::string_view interfacePath, std::uint8_t portNumber, int node,
                               std::string_view serial) {
  path_.assign(interfacePath);
  serial_.assign(serial);
  portNumber_ = portNumber;
  node_ = node;
}

InterfaceLookup RecordedInterface::Interface(int index, InterfaceRecord& record) {
  if (index != 0 || path_.empty()) return InterfaceLookup::NoMoreItems;
  record.interfacePath = path_;
  record.portNumber = portNumber_;
  record.node = node_;
  record.serial = serial_;
  return InterfaceLookup::Found;
}

}  // namespace kiv
