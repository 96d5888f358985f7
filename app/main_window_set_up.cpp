#include "app/main_window_set_up.h"

#include "app/app_texts.h"
#include "app/control_ids.h"

namespace kiv {

void SetUpMainWindow(WindowControls& window, Link& link, DeviceConnection& connection,
                     ClockDisplay& clocks) {
  window.SetWindowTitle(MainWindowTitle);
  if (!clocks.SyncAllowed()) {
    window.MessageBox(PasswordRefusedText);
    window.DisableControl(SyncTimeButton);
    window.DisableControl(ResetRtcButton);
  }
  link.InitLink(RtcAppHeader, LinkTag, 0);
  const bool connected = connection.ConnectDevice(true);
  if (!connected) window.MessageBox(PleaseConnectDeviceText);
  clocks.StartTimers(connected);
}

}  // namespace kiv
