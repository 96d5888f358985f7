// What stands at one entry of a layout: the USB device's vendor, product and serial and
// its interface's class, the same for a sysroot's lpN and for a registered interface.
#pragma once

#include <string>

#include "simulator/sim_options.h"

namespace kiv {

struct LayoutEntry {
  EntryKind kind = EntryKind::Machine;
  int machineNumber = 0;  // machines only
};

// Lower-case hex, as the kernel writes them to sysfs.
struct EntryFacts {
  const char* vendor;
  std::string product;
  std::string serial;  // empty: no serial file
  const char* interfaceClass;
};
EntryFacts FactsOf(const LayoutEntry& entry, int lpNumber);

}  // namespace kiv
