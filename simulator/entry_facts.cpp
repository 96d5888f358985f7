/*
 * Maps a layout entry to the USB strings it shows, by its kind: machines take product and serial
 * from the machine number, other devices from the lp number, and a gap gives four empty strings.
 */
#include "simulator/entry_facts.h"

#include <cstdio>

namespace kiv {

namespace {

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

}  // namespace

EntryFacts FactsOf(const LayoutEntry& entry, int lpNumber) {
  char serial[16];
  switch (entry.kind) {
    case EntryKind::Machine:
      std::snprintf(serial, sizeof serial, "SIM%04d", entry.machineNumber);
      // Machine 1 gives product "a001" and serial "SIM0001".
      return {"5e2d", Hex4(0xA000u + entry.machineNumber), serial, "07"};
    case EntryKind::MachineWithoutSerial:
      return {"5e2d", Hex4(0xA000u + entry.machineNumber), "", "07"};
    case EntryKind::OtherVendor:
      std::snprintf(serial, sizeof serial, "OTH%04d", lpNumber);
      return {"0bda", Hex4(0x5400u + lpNumber), serial, "07"};
    case EntryKind::NonPrinter:
      std::snprintf(serial, sizeof serial, "IFC%04d", lpNumber);
      return {"5e2d", Hex4(0xF000u + lpNumber), serial, "ff"};
    case EntryKind::Gap:
      break;
  }
  return {"", "", "", ""};
}

}  // namespace kiv
