// The main window's set-up, after its menu and icon: title, link, connection, timers.
#pragma once

#include <string_view>

#include "app/clock_display.h"
#include "app/device_connection.h"
#include "app/window_seams.h"
#include "protocol/command_exchange.h"

namespace kiv {

// passwordProblem: why the password cannot be used (a ClockSetPasswordLookup's problem); when
// it is empty and the password is refused, the refusal itself is said.
void SetUpMainWindow(WindowControls& window, Link& link, DeviceConnection& connection,
                     ClockDisplay& clocks, std::string_view passwordProblem = {});

}  // namespace kiv
