// The Prometheus text format of a run, for node_exporter's (or windows_exporter's) textfile
// collector: base units, no client-side timestamps, one HELP text per metric, labels
// serial, port and product on every machine's series and the machine's own texts only on
// kivrtc_machine_info.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/machine_result.h"

namespace kiv::cli {

// The file's text for the machines worked, and for those known from the state directory
// (stateDirectory, may be empty) that this run did not find: machine_up 0.
std::string MetricsText(const std::vector<MachineResult>& results, bool everyMachine,
                        const std::string& stateDirectory, std::int64_t nowUs);

// Empty when path may be written: a regular file or nothing stands there. Else why not, as a
// sentence that says where the file belongs.
std::string MetricsPathProblem(const std::string& path);

// Writes it atomically: a temporary file in path's directory, renamed over path; only over a
// regular file, or where nothing stands.
bool WriteMetricsFile(const std::string& path, const std::vector<MachineResult>& results,
                      bool everyMachine, const std::string& stateDirectory, std::int64_t nowUs,
                      std::string& error);

}  // namespace kiv::cli
