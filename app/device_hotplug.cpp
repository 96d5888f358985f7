#include "app/device_hotplug.h"

#include "app/app_texts.h"

namespace kiv {

DeviceHotplug::DeviceHotplug(DeviceConnection& connection, ClockDisplay& clocks, Link& link,
                             MachineWatcher& watcher, OwnerlessMessageBox& boxes)
    : connection_(connection), clocks_(clocks), link_(link), watcher_(watcher), boxes_(boxes) {
  clocks_.SetLossObserver(this);
  connection_.SetPortSelectGate(this);
}

DeviceHotplug::~DeviceHotplug() {
  connection_.SetPortSelectGate(nullptr);
  clocks_.SetLossObserver(nullptr);
}

void DeviceHotplug::MachinesChanged() {
  if (connection_.CurrentPort() >= 0) {
    // Kept for when this machine goes: the newcomer is then taken up.
    cameWhileInUse_ = true;
    return;
  }
  // A notice inside a probe's own dialog, or inside an exchange's notice (the link lock is
  // held, every query would fail): look once this one has ended.
  if (probing_ || link_.ExchangeInProgress()) {
    AskAgain();
    return;
  }
  if (!retryAsked_) retriesLeft_ = ArrivalRetries;
  retryAsked_ = false;
  probing_ = true;
  const bool connected = connection_.ConnectDevice(false);
  probing_ = false;
  // Another set than the one declined: the next "Port Select" for that one is asked.
  if (connection_.CurrentPort() != PortSelectOpen) declined_.clear();
  if (connected) {
    lastFailure_.clear();
    retriesLeft_ = 0;
    clocks_.DeviceConnected();
    return;
  }
  // Machines answered and the user declined them: looking again would only ask again.
  if (connection_.CurrentPort() == PortSelectOpen) retriesLeft_ = 0;
  if (retriesLeft_ > 0) {
    --retriesLeft_;
    AskAgain();
  }
  // A machine that is there but cannot be opened is said once, not on every notice.
  const std::string& failure = connection_.OpenFailureText();
  if (failure == lastFailure_) return;
  lastFailure_ = failure;
  if (!failure.empty()) boxes_.ShowOwnerless(failure.c_str(), WarningCaption);
}

void DeviceHotplug::DeviceLost() {
  if (!cameWhileInUse_) return;
  cameWhileInUse_ = false;
  watcher_.AskAgainSoon();
}

bool DeviceHotplug::MayRunPortSelect() {
  return connection_.FoundMachines() != declined_;
}

void DeviceHotplug::PortSelectClosed() {
  if (connection_.CurrentPort() < 0) declined_ = connection_.FoundMachines();
}

void DeviceHotplug::AskAgain() {
  retryAsked_ = true;
  watcher_.AskAgainSoon();
}

}  // namespace kiv
