// The main window's set-up, after its menu and icon: title, link, connection, timers.
#pragma once

#include "app/clock_display.h"
#include "app/device_connection.h"
#include "app/window_seams.h"
#include "protocol/command_exchange.h"

namespace kiv {

void SetUpMainWindow(WindowControls& window, Link& link, DeviceConnection& connection,
                     ClockDisplay& clocks);

}  // namespace kiv
