// What both programs (kiv-rtc-sim on Linux, kiv-rtc-sim.exe on Windows) do alike around
// their transports: the password files, the trace file and the lines they print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulator/machine_service.h"
#include "simulator/sim_options.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"

namespace kiv {

inline constexpr char SimProgramName[] = "kiv-rtc-sim";

// The first line of the file; never printed.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);
// Every --password-file of the command line into its machine's settings.
bool ReadPasswordFiles(SimOptions& options, std::string& error);
// Opens the --trace file (none for an empty path) and gives it to trace, bounded to
// maxBytes; false with error set when it cannot be written.
bool AttachTraceFile(const std::string& path, std::uint64_t maxBytes, TraceLog& trace,
                     std::FILE*& file, std::string& error);
// The settings of a layout entry other than a gap: a machine's are the next of
// options.machines (nextMachine counts them off in lp order); any other entry never answers.
MachineSettings EntrySettings(EntryKind kind, const SimOptions& options, std::size_t& nextMachine);
// Starts every machine's clock and unplug timer at one moment.
void StartMachines(const std::vector<std::unique_ptr<MachineService>>& services,
                   SimTimeSource& time);
void SayUnplugged(const MachineService& service);
void SayPlugged(const MachineService& service);

}  // namespace kiv
