#include "app/device_connection.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app_texts.h"

namespace kiv {

DeviceConnection::DeviceConnection(PortOperations& ports, Link& link, OwnerlessMessageBox& boxes,
                                   PortSelectRunner& portSelect, const DiscoveryErrors* discovery)
    : ports_(ports), link_(link), boxes_(boxes), portSelect_(portSelect), discovery_(discovery) {}

void DeviceConnection::InitLinkFor(std::int32_t port) {
  link_.InitLink(RtcAppHeader, LinkTag, port);
}

std::uint32_t DeviceConnection::QueryText(int command, char (&text)[DeviceTextSize]) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(text);
  const std::uint32_t n = link_.Query(command, {}, {bytes, DeviceTextSize});
  // The reply carries no terminator of its own, and bytes past a short reply are stale.
  if (n > 0) text[std::min<std::size_t>(n, DeviceTextSize - 1)] = '\0';
  return n;
}

std::int32_t DeviceConnection::SelectDevice(bool warn) {
  CurrentPort_ = NoPort;
  const std::int32_t n = std::clamp(ports_.EnumeratePorts(), 0, PortTableSize);
  FoundCount_ = 0;
  openFailures_.clear();
  listed_ = n;
  beyondTable_ = discovery_ != nullptr ? discovery_->MachinesBeyondTable() : 0;
  if (beyondTable_ != beyondTableSaid_ && beyondTable_ > 0)
    std::fprintf(stderr,
                 "kivRtcUtil: %d machines are attached; only the first %d are probed and "
                 "shown, the others are left out\n",
                 static_cast<int>(n + beyondTable_), static_cast<int>(n));
  beyondTableSaid_ = beyondTable_;
  for (std::int32_t j = 0; j < n; ++j) {
    InitLinkFor(j);
    ports_.OpenPort(j, PortStreamName);
    ports_.DrainPort(j);
    if (QueryText(GetDevID, DeviceIdText_) > 0) FoundList_[FoundCount_++] = j;
    ports_.ClosePort(j);
    if (discovery_ == nullptr) continue;
    const std::string failure = discovery_->OpenFailure(j);
    if (failure.empty()) continue;
    if (!openFailures_.empty()) openFailures_ += '\n';
    openFailures_ += failure;
  }
  if (FoundCount_ == 0) {
    if (warn) {
      // "No KIV Device Found" alone would hide a device root that does not exist.
      if (discovery_ != nullptr && !discovery_->DiscoveryError().empty())
        boxes_.ShowOwnerless(std::string(discovery_->DiscoveryError()).c_str(), WarningCaption);
      boxes_.ShowOwnerless(NoDeviceFoundText, WarningCaption);
      // ... and a machine that is there but cannot be opened.
      if (!openFailures_.empty()) boxes_.ShowOwnerless(openFailures_.c_str(), WarningCaption);
    }
  } else if (FoundCount_ == 1) {
    CurrentPort_ = FoundList_[0];
  } else if (gate_ == nullptr || gate_->MayRunPortSelect()) {
    portSelect_.RunPortSelect();
    if (gate_ != nullptr) gate_->PortSelectClosed();
  } else {
    CurrentPort_ = PortSelectOpen;
  }
  return CurrentPort_;
}

std::string DeviceConnection::FoundMachines() const {
  std::string machines;
  for (const std::int32_t p : FoundList()) {
    const PortEntry* entry = ports_.GetPortEntry(p);
    if (entry != nullptr) machines.append(entry->interfacePath);
    // No path holds a zero byte.
    machines.push_back('\0');
  }
  return machines;
}

bool DeviceConnection::ConnectDevice(bool warn) {
  CurrentPort_ = SelectDevice(warn);
  if (CurrentPort_ < 0) return false;
  ports_.OpenPort(CurrentPort_, PortStreamName);
  InitLinkFor(CurrentPort_);
  ports_.DrainPort(CurrentPort_);
  return true;
}

bool DeviceConnection::CloseCurrentPort() {
  if (CurrentPort_ < 0) return false;
  ports_.ClosePort(CurrentPort_);
  CurrentPort_ = NoPort;
  return true;
}

std::string DeviceConnection::PortSelectTitle() const {
  std::string title = kiv::PortSelectTitle;
  if (beyondTable_ > 0)
    title += " - the first " + std::to_string(listed_) + " of " +
             std::to_string(listed_ + beyondTable_) + " machines";
  return title;
}

void DeviceConnection::BeginPortSelect() {
  CurrentPort_ = PortSelectOpen;
}

void DeviceConnection::FillPortSelectRows(PortSelectList& list) {
  for (std::int32_t i = 0; i < FoundCount_; ++i) {
    const std::int32_t p = FoundList_[i];
    const PortEntry* entry = ports_.GetPortEntry(p);
    DeviceIdText_[0] = '\0';
    DeviceNameText_[0] = '\0';
    InitLinkFor(p);
    ports_.OpenPort(p, PortStreamName);
    ports_.DrainPort(p);
    if (QueryText(GetDevID, DeviceIdText_) > 0) QueryText(GetDevName, DeviceNameText_);
    ports_.ClosePort(p);

    char portText[sizeof "USB255"];
    std::snprintf(portText, sizeof portText, PortTextFormat, entry ? entry->portNumber : 0);
    list.SetListCell(i, 0, portText);
    list.SetListCell(i, 1, DeviceIdText_);
    list.SetListCell(i, 2, DeviceNameText_);
  }
}

void DeviceConnection::TakeMarkedPort(const PortSelectList& list) {
  const int mark = list.SelectionMark();
  if (mark < 0 || mark >= FoundCount_) {
    boxes_.ShowOwnerless(NoDeviceSelectedText, nullptr);
    return;
  }
  CurrentPort_ = FoundList_[mark];
}

}  // namespace kiv
