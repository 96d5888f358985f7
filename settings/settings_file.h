// The user's settings file, the shipped one, and where the setting ClockSetPassword comes from,
// shared by every front end. The files are read in the format docs/dev/window.md documents
// (QSettings' INI form); one that exists but cannot be read or understood is refused, never
// passed over. The programs carry no password of their own: the shipped default is read from
// the installed file, and without it nothing is sealed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/clock_set_password.h"

namespace kiv {

// Far larger than any settings file; a bigger one is refused without being read.
inline constexpr std::size_t SettingsFileMax = 64 * 1024;

enum class SettingSource { Environment, UserFile, Default };

struct ClockSetPasswordLookup {
  ClockSetPassword password;  // not usable when problem is set
  // Why nothing may be sealed, for the start-up box; empty when the password is usable.
  // It never holds the password.
  std::string problem;
  SettingSource source = SettingSource::Default;
};

// $XDG_CONFIG_HOME (or ~/.config) + "/kivRtcUtil/kivRtcUtil.conf".
std::string UserSettingsPath();

inline constexpr char ShippedSettingsName[] = "default_settings.ini";
// The settings installed with the program, found from the program's own file: on Linux
// ../share/kivrtcutil/default_settings.ini from its folder (as installed under any prefix, and
// in the build tree), on Windows default_settings.ini beside it. Empty when the program's own
// path cannot be had.
std::string ShippedSettingsPath();

// KIV_CLOCK_SET_PASSWORD when set (even empty), else the user's file when it has the key,
// else the shipped file's value. A shipped file that is missing, cannot be used or has no
// value leaves the password unusable, with the reason.
ClockSetPasswordLookup LookUpClockSetPassword(const std::string& userSettingsPath,
                                              const std::string& shippedSettingsPath);

// The parts, for the tests and the other front ends.

struct SettingsValue {
  std::string problem;               // why the text is not a settings file; empty when it is
  std::optional<std::string> value;  // key's value in [General]; nullopt when absent
};
// Checks the whole text and finds key in [General] (or before any section); the last of
// several wins.
SettingsValue FindGeneralValue(std::string_view text, std::string_view key);

struct SettingsFileText {
  bool exists = false;
  std::string text;     // the whole file when it exists and problem is empty
  std::string problem;  // why it cannot be read, without the path
};
// Reads path when it is a regular file of at most SettingsFileMax bytes.
SettingsFileText ReadSettingsFile(const std::string& path);

}  // namespace kiv
