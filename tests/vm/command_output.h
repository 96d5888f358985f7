// A shell command's standard output, for the VM's tests that ask udev, systemd or the journal.
#pragma once

#include <string>

namespace kiv::vm {

// Everything the command printed on stdout ("" when it could not be run).
std::string CommandOutput(const std::string& command);

}  // namespace kiv::vm
