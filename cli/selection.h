// Which machines a run works on. It never guesses: several machines and no selection is an
// error that lists them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/machine_session.h"

namespace kiv::cli {

struct Selection {
  std::vector<MachineInfo> chosen;
  int exitCode = 0;   // nonzero: error says why nothing was chosen
  std::string error;  // safe to print
};

// The device IDs of the found machines, in their order (nullopt where none answered); asked
// for only when a --machine matches no port number, node or serial.
using DeviceIdLookup = std::function<std::vector<std::optional<std::string>>()>;

Selection SelectMachines(const std::vector<MachineInfo>& found, const Options& options,
                         const DeviceIdLookup& deviceIds);

}  // namespace kiv::cli
