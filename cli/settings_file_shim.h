// Stand-in for app/settings_file.h until it lands: the environment, then the default.
#pragma once

#include <cstdlib>
#include <string>

#include "app/clock_set_password.h"

namespace kiv {

// Looks up the clock-setting password, preferring the environment variable to the built-in
// default, and records its source.
enum class SettingSource { Environment, UserFile, Default };

struct ClockSetPasswordLookup {
  ClockSetPassword password;
  std::string problem;
  SettingSource source = SettingSource::Default;
};

inline std::string UserSettingsPath() {
  return {};
}

// A variable that is set but empty still counts as set, so the default is not used.
inline ClockSetPasswordLookup LookUpClockSetPassword(const std::string&) {
  ClockSetPasswordLookup lookup;
  if (const char* value = std::getenv(ClockSetPasswordVariable)) {
    lookup.source = SettingSource::Environment;
    lookup.password = ClockSetPassword(value);
  } else {
    lookup.password = ClockSetPassword("8065ztbn");
  }
  // The password is returned even then; callers must check problem.
  if (!lookup.password.Usable()) lookup.problem = "it must be ASCII text of at most 20 characters";
  return lookup;
}

}  // namespace kiv
