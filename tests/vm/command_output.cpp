/*
 * Runs the command through popen and gathers its stdout in pieces of up to 511 bytes, ignoring its
 * exit status.
 */
#include "tests/vm/command_output.h"

#include <cstdio>

namespace kiv::vm {

std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

}  // namespace kiv::vm
