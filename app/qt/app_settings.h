// Where the setting ClockSetPassword comes from: the environment, the user's settings
// file, or the shipped default.
#pragma once

#include <QString>

#include "app/clock_set_password.h"

namespace kiv {

// ~/.config/kivRtcUtil/kivRtcUtil.conf (or under $XDG_CONFIG_HOME).
QString UserSettingsPath();

// KIV_CLOCK_SET_PASSWORD when set (even empty), else the user's file when it has the key,
// else the default in the tool's resources. Not usable when the value is refused.
ClockSetPassword LoadClockSetPassword(const QString& userSettingsPath);

}  // namespace kiv
