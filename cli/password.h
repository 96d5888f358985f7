// Where kivrtc takes the ClockSetPassword from: --password-file, else the places the window
// uses. Never from the command line; never printed.
#pragma once

#include <string>
#include <vector>

#include "settings/clock_set_password.h"

namespace kiv::cli {

struct PasswordResult {
  ClockSetPassword password;
  std::string problem;  // a sentence without the password; empty when it is usable
};

// From the first of passwordFiles that exists (one that does not is passed over only when
// another follows; one that exists and cannot be used is refused), else as the window does.
PasswordResult LoadPassword(const std::vector<std::string>& passwordFiles);

}  // namespace kiv::cli
