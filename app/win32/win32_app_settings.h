// Where the Windows build takes ClockSetPassword from.
#pragma once

#include "app/clock_set_password.h"

namespace kiv {

// KIV_CLOCK_SET_PASSWORD when set, else %APPDATA%\kivRtcUtil\kivRtcUtil.ini, else the
// shipped default. Not usable when the value found is refused.
ClockSetPassword LoadClockSetPassword();

}  // namespace kiv
