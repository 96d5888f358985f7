// The report of a run: text for people, or one JSON object of a fixed shape.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/machine_result.h"
#include "port/port_discovery.h"

namespace kiv::cli {

inline constexpr int JsonShapeVersion = 1;

// One line (or block) per machine; failures are left to ErrorLines.
std::string TextReport(Command command, const std::vector<MachineResult>& results);
// "kivrtc: USB000 /dev/usb/lp0: the machine does not answer", one per failed machine.
std::string ErrorLines(Command command, const std::vector<MachineResult>& results);
// What those two hold of one machine, without the program's name and the line end; empty when
// it has no place there.
std::string MachineReportText(Command command, const MachineResult& result);
std::string MachineErrorText(Command command, const MachineResult& result);

// error: the run's own error (bad selection, no machine), empty when none. command: none
// (null) for a command line that names none.
std::string JsonReport(std::optional<Command> command, const std::vector<MachineResult>& results,
                       int exitCode, const std::string& error,
                       const std::vector<LeftOutInterface>& leftOut = {});

// A machine's port (null when it is not plugged in), label, node, interface, serial and product
// as JSON fields.
void JsonMachineInfo(std::string& out, const MachineInfo& info, bool pluggedIn = true);
// `"left_out":[...]`, each with its interface and reason.
void JsonLeftOut(std::string& out, const std::vector<LeftOutInterface>& leftOut);

// Why a machine's interface was left out, in words (not yet made safe to print).
std::string LeftOutReason(const LeftOutInterface& leftOut);
// "kivrtc: left out \\?\usb#...: reason", one per interface.
std::string LeftOutLines(const std::vector<LeftOutInterface>& leftOut);
// One of those lines without the program's name and the line end.
std::string LeftOutText(const LeftOutInterface& leftOut);

// "USB000 /dev/usb/lp0 serial SIM0001", safe to print.
std::string MachineLine(const MachineInfo& info);

const char* WeekdayName(unsigned weekday);
// "2024-07-19T08:30:00 Friday calib 0".
std::string ClockText(const ClockRecord& record);
// The clock as "2024-07-19T08:30:00", or none.
std::optional<std::string> IsoClockText(const std::optional<ClockRecord>& clock);

// How the run found the machine: "answers", "no-answer", "in-use" (another program holds its
// port), "unplugged" or "cannot-open".
const char* MachineState(const MachineResult& result);

}  // namespace kiv::cli
