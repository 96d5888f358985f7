#include "app/device_connection.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app_texts.h"
#include "text/device_text.h"

namespace kiv {

namespace {

// Every index of the table, in order: what the probe at start looks at.
constexpr std::array<std::int32_t, PortTableSize> EveryPort = [] {
  std::array<std::int32_t, PortTableSize> ports{};
  for (std::int32_t i = 0; i < PortTableSize; ++i) ports[static_cast<std::size_t>(i)] = i;
  return ports;
}();

}  // namespace

DeviceConnection::DeviceConnection(PortOperations& ports, Link& link, OwnerlessMessageBox& boxes,
                                   PortSelectRunner& portSelect, const DiscoveryErrors* discovery)
    : ports_(ports), link_(link), boxes_(boxes), portSelect_(portSelect), discovery_(discovery) {}

void DeviceConnection::InitLinkFor(std::int32_t port) {
  link_.InitLink(RtcAppHeader, LinkTag, port);
}

void DeviceConnection::SerialProber::ProbePorts(std::span<const std::int32_t> ports, bool withName,
                                                std::span<ProbeResult> results) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ProbePort(owner_.ports_, owner_.link_, ports[i], withName, results[i]);
    // ProbePort leaves openFailure alone, so it is written on each pass; otherwise a sentence from
    // an earlier probe would survive in the reused results.
    results[i].openFailure =
        owner_.discovery_ != nullptr ? owner_.discovery_->OpenFailure(ports[i]) : std::string();
  }
}

// Results are stored by position in ports, not by port index. With ports 2 and 5 probed,
// results_[1] belongs to port 5; the two agree only for EveryPort, where entry i is i.
void DeviceConnection::Probe(std::span<const std::int32_t> ports, bool withName) {
  prober_->ProbePorts(ports, withName, std::span<ProbeResult>(results_).first(ports.size()));
}

std::int32_t DeviceConnection::SelectDevice(bool warn) {
  CurrentPort_ = NoPort;
  // The clamp keeps the count within EveryPort and results_, whose first n entries are used below.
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
  // Also stored when it is 0, so a surplus that goes and returns is reported again.
  beyondTableSaid_ = beyondTable_;
  Probe(std::span<const std::int32_t>(EveryPort).first(static_cast<std::size_t>(n)), false);
  for (std::int32_t j = 0; j < n; ++j) {
    const ProbeResult& result = results_[static_cast<std::size_t>(j)];
    if (result.answered) {
      FoundList_[FoundCount_++] = j;
      // With several answers the last one's ID stays here, whichever machine is chosen later.
      std::copy(std::begin(result.id), std::end(result.id), DeviceIdText_);
    }
    if (result.openFailure.empty()) continue;
    if (!openFailures_.empty()) openFailures_ += '\n';
    openFailures_ += result.openFailure;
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
    // The dialog's outcome arrives through CurrentPort_, so the gate is told only afterwards, when
    // it can see whether a choice was made.
    portSelect_.RunPortSelect();
    if (gate_ != nullptr) gate_->PortSelectClosed();
  } else {
    // A refused dialog ends like one closed without a choice, so callers need no separate case.
    CurrentPort_ = PortSelectOpen;
  }
  return CurrentPort_;
}

// The zero byte after each path keeps lists apart that would otherwise join alike: "ab", "c" and
// "a", "bc". A missing entry still adds its byte, so the number of machines counts too.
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
  // Covers both NoPort and PortSelectOpen.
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

std::string DeviceConnection::PortSelectTitle(const TextCatalog& texts) const {
  const std::string title = texts.Translate(kiv::PortSelectTitle);
  if (beyondTable_ <= 0) return title;
  return texts.Plural(*FindCatalogText(PortSelectFirstOfText), listed_ + beyondTable_,
                      {title, std::to_string(listed_)});
}

void DeviceConnection::BeginPortSelect() {
  // Set before any choice, so closing the dialog without one leaves this value behind.
  CurrentPort_ = PortSelectOpen;
}

void DeviceConnection::FillPortSelectRows(PortSelectList& list) {
  Probe(FoundList(), true);
  for (std::int32_t i = 0; i < FoundCount_; ++i) {
    const ProbeResult& result = results_[static_cast<std::size_t>(i)];
    const PortEntry* entry = ports_.GetPortEntry(FoundList_[i]);
    // What the last row's machine said stays, as each row's query leaves its texts behind.
    std::copy(std::begin(result.id), std::end(result.id), DeviceIdText_);
    std::copy(std::begin(result.name), std::end(result.name), DeviceNameText_);

    list.SetListCell(i, 0, PortLabelOf(entry).text);
    // The machine's bytes as the row shows them, in UTF-8.
    list.SetListCell(i, 1, DeviceTextForDisplay(DeviceIdText_).c_str());
    list.SetListCell(i, 2, DeviceTextForDisplay(DeviceNameText_).c_str());
  }
}

void DeviceConnection::TakeMarkedPort(const PortSelectList& list) {
  // The mark is a row number: with FoundList_ holding 2 and 5, mark 1 gives port 5. A mark outside
  // the rows leaves CurrentPort_ unchanged.
  const int mark = list.SelectionMark();
  if (mark < 0 || mark >= FoundCount_) {
    boxes_.ShowOwnerless(NoDeviceSelectedText, nullptr);
    return;
  }
  CurrentPort_ = FoundList_[mark];
}

}  // namespace kiv
