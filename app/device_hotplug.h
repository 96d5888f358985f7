// Machines plugged in while none is in use (none at start, none chosen, or the machine
// lost): each notice from the platform's watcher probes and connects as at start, and the
// machine's clock then shows. While a machine is in use nothing changes. A "Port Select"
// closed without a choice is the user's answer: it is asked again only when the set of
// answering machines differs from the one declined.
#pragma once

#include <string>

#include "app/clock_display.h"
#include "app/device_connection.h"
#include "app/window_seams.h"
#include "protocol/command_exchange.h"

namespace kiv {

// A machine's firmware may answer only a moment after its port appeared: a notice that
// brought no answering machine is followed by this many more looks, one per settling time
// of the watcher.
inline constexpr int ArrivalRetries = 20;

class DeviceHotplug final : public DeviceLossObserver, public PortSelectGate {
 public:
  DeviceHotplug(DeviceConnection& connection, ClockDisplay& clocks, Link& link,
                MachineWatcher& watcher, OwnerlessMessageBox& boxes);
  ~DeviceHotplug() override;
  DeviceHotplug(const DeviceHotplug&) = delete;
  DeviceHotplug& operator=(const DeviceHotplug&) = delete;

  // The watcher's notice: a machine may have come.
  void MachinesChanged();
  void DeviceLost() override;
  bool MayRunPortSelect() override;
  void PortSelectClosed() override;

  // A probe runs (the "Port Select" dialog or a box may be open inside it).
  bool Probing() const { return probing_; }

 private:
  void AskAgain();

  DeviceConnection& connection_;
  ClockDisplay& clocks_;
  Link& link_;
  MachineWatcher& watcher_;
  OwnerlessMessageBox& boxes_;
  bool probing_ = false;
  bool cameWhileInUse_ = false;
  bool retryAsked_ = false;  // the next MachinesChanged is our own look again
  int retriesLeft_ = 0;
  std::string lastFailure_;  // shown once until the cause changes
  std::string declined_;     // FoundMachines() when "Port Select" last closed without a choice
};

}  // namespace kiv
