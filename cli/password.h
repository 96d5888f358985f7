// Where kivrtc takes the ClockSetPassword from: --password-file, else the places the window
// uses. Never from the command line; never printed.
#pragma once

#include <optional>
#include <string>

#include "settings/clock_set_password.h"

namespace kiv::cli {

struct PasswordResult {
  ClockSetPassword password;
  std::string problem;  // a sentence without the password; empty when it is usable
};

PasswordResult LoadPassword(const std::optional<std::string>& passwordFile);

// The first line of a password file, refused when others than its owner and group may read
// it or when it is no regular file.
PasswordResult ReadPasswordFile(const std::string& path);

}  // namespace kiv::cli
