/*
 * Prepares the main window in a fixed order, with the timers last because they need to know
 * whether a machine was connected.
 */
#include "app/main_window_set_up.h"

#include <string>

#include "app/app_texts.h"
#include "app/control_ids.h"

namespace kiv {

void SetUpMainWindow(WindowControls& window, Link& link, DeviceConnection& connection,
                     ClockDisplay& clocks, std::string_view passwordProblem) {
  window.SetWindowTitle(MainWindowTitle);
  // A refused password only disables the two clock-setting buttons; connecting and showing the
  // clocks go on regardless.
  if (!clocks.SyncAllowed()) {
    std::string text(passwordProblem.empty() ? PasswordRefusedText : passwordProblem);
    text.append("\n").append(SyncDisabledText);
    window.MessageBox(text.c_str());
    window.DisableControl(SyncTimeButton);
    window.DisableControl(ResetRtcButton);
  }
  link.InitLink(RtcAppHeader, LinkTag, 0);
  const bool connected = connection.ConnectDevice(true);
  if (!connected) window.MessageBox(PleaseConnectDeviceText);
  clocks.StartTimers(connected);
}

}  // namespace kiv
