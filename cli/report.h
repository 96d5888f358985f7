// The report of a run: text for people, or one JSON object of a fixed shape.
#pragma once

#include <string>
#include <vector>

#include "cli/machine_result.h"

namespace kiv::cli {

inline constexpr int JsonShapeVersion = 1;

// One line (or block) per machine; failures are left to ErrorLines.
std::string TextReport(Command command, const std::vector<MachineResult>& results);
// "kivrtc: USB000 /dev/usb/lp0: the machine does not answer", one per failed machine.
std::string ErrorLines(Command command, const std::vector<MachineResult>& results);

// error: the run's own error (bad selection, no machine), empty when none.
std::string JsonReport(Command command, const std::vector<MachineResult>& results, int exitCode,
                       const std::string& error);

// "USB000 /dev/usb/lp0 serial SIM0001", safe to print.
std::string MachineLine(const MachineInfo& info);

const char* WeekdayName(unsigned weekday);

}  // namespace kiv::cli
