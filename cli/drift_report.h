// The drift's part of the report: `drift` in text and JSON, and the keys `list --json`
// gains. Appended after a machine's common keys.
#pragma once

#include <string>

#include "cli/machine_result.h"

namespace kiv::cli {

void AppendListDriftJson(std::string& out, const MachineResult& result);
void AppendDriftJson(std::string& out, const MachineResult& result);
// After "USB000 /dev/usb/lp0: ".
std::string DriftText(const MachineResult& result);

}  // namespace kiv::cli
