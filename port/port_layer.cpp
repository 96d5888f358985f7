#include "port/port_layer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "port/interface_path.h"
#include "port/polled_transfer.h"
#include "port/port_discovery.h"

namespace kiv {

namespace {

bool IsDataStream(std::string_view streamName) {
  return streamName.empty() || streamName == DataStreamName;
}

}  // namespace

PortLayer::PortLayer(std::unique_ptr<InterfaceLister> lister, std::unique_ptr<PortBackend> backend,
                     WriteTimeoutNotifier* notifier, int capacity)
    : PortLayer(std::move(lister), std::make_unique<PolledTransfer>(std::move(backend)), notifier,
                capacity) {}

// A negative capacity gives an empty table. sides_ and openErrors_ take their size from entries_,
// so entries_ must stay declared before them; one bounds check then serves all three.
PortLayer::PortLayer(std::unique_ptr<InterfaceLister> lister,
                     std::unique_ptr<PortTransfer> transfer, WriteTimeoutNotifier* notifier,
                     int capacity)
    : lister_(std::move(lister)),
      transfer_(std::move(transfer)),
      notifier_(notifier),
      entries_(static_cast<std::size_t>(std::max(capacity, 0))),
      sides_(entries_.size()),
      openErrors_(entries_.size(), 0) {
  ResetPortTable(entries_, sides_);
}

PortLayer::~PortLayer() {
  CloseAll();
}

void PortLayer::CloseAll() {
  for (int index = 0; index < Capacity(); ++index) ClosePort(index);
}

std::int32_t PortLayer::EnumeratePorts() {
  // A handle dropped by the reset would stay open (usblp: busy) until the process ends.
  CloseAll();
  // When the lister's set cannot be opened the count is 0, and the lister's error, copied below,
  // tells that from a machine with no ports.
  count_ = RecordInterfaces(*lister_, entries_, sides_, &leftOut_);
  std::fill(openErrors_.begin(), openErrors_.end(), 0);
  discoveryError_.assign(lister_->Error());
  return count_;
}

const PortEntry* PortLayer::GetPortEntry(std::int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return &entries_[static_cast<std::size_t>(index)];
}

// Bounded by the capacity, not by count_ as GetPortEntry is, so CloseAll reaches each handle the
// table can hold.
PortEntry* PortLayer::Entry(int index) {
  if (index < 0 || index >= Capacity()) return nullptr;
  return &entries_[static_cast<std::size_t>(index)];
}

// Closes and reopens even when the port is already open. A refusal by the vendor gate comes before
// the close and leaves the handle as it was; an unknown stream name comes after it and leaves the
// port closed.
int PortLayer::OpenPort(int index, std::string_view streamName) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !PassesVendorGate(entry->interfacePath)) {
    lastOpenError_ = ENODEV;
    if (entry != nullptr) openErrors_[static_cast<std::size_t>(index)] = ENODEV;
    return -1;
  }
  // Opening over an open entry would leak its handle, and usblp would refuse the new open.
  ClosePort(index);
  if (!IsDataStream(streamName)) {
    lastOpenError_ = ENOENT;
    openErrors_[static_cast<std::size_t>(index)] = ENOENT;
    return -1;
  }
  // The name is for the record only: the node comes from discovery, never from the path.
  const std::size_t pathLength = std::strlen(entry->interfacePath);
  // The longest path has 255 characters; with the backslash, the six of pipe01 and the closing
  // zero it takes 263 of the array's 264 bytes. The stream name check above is what keeps the name
  // that short.
  std::memcpy(openName_.data(), entry->interfacePath, pathLength);
  openName_[pathLength] = '\\';
  streamName.copy(openName_.data() + pathLength + 1, streamName.size());
  openName_[pathLength + 1 + streamName.size()] = '\0';

  std::memcpy(dataStream_.data(), entry->interfacePath, pathLength);
  dataStream_[pathLength] = '\\';
  // sizeof counts the closing zero, so this copy also ends the string. For an empty stream name
  // openName_ ends in the backslash, while this one still ends in pipe01.
  std::memcpy(dataStream_.data() + pathLength + 1, DataStreamName, sizeof DataStreamName);

  // PolledTransfer opens by the node and ignores the path; OverlappedTransfer does the reverse.
  // Both return a negative errno on failure: -EBUSY becomes handle -1 and open error EBUSY.
  const int handle =
      transfer_->Open(sides_[static_cast<std::size_t>(index)].node, dataStream_.data());
  entry->handle = handle < 0 ? -1 : handle;
  lastOpenError_ = handle < 0 ? -handle : 0;
  openErrors_[static_cast<std::size_t>(index)] = lastOpenError_;
  return entry->handle;
}

int PortLayer::OpenError(int index) const {
  if (index < 0 || index >= Capacity()) return 0;
  return openErrors_[static_cast<std::size_t>(index)];
}

std::int32_t PortLayer::LeftOutForRoom() const {
  return static_cast<std::int32_t>(std::count_if(
      leftOut_.begin(), leftOut_.end(),
      [](const LeftOutInterface& item) { return item.why == LeftOutInterface::Why::TableFull; }));
}

int PortLayer::Node(int index) const {
  if (index < 0 || index >= Capacity()) return -1;
  return sides_[static_cast<std::size_t>(index)].node;
}

// The view points into sides_, so it must not be kept across the next EnumeratePorts.
std::string_view PortLayer::Serial(int index) const {
  if (index < 0 || index >= Capacity()) return {};
  return sides_[static_cast<std::size_t>(index)].serial;
}

std::string PortLayer::NodeName(int index) const {
  if (index < 0 || index >= Capacity()) return {};
  return transfer_->NodeName(sides_[static_cast<std::size_t>(index)].node);
}

// A failed open leaves the handle at -1, so the next read, write or drain tries again.
bool PortLayer::EnsureOpen(int index, PortEntry& entry) {
  return entry.handle != -1 || OpenPort(index, "") != -1;
}

int PortLayer::ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !EnsureOpen(index, *entry)) return 0;
  // Nothing wanted: nothing touched, and nothing to wait for.
  if (count == 0) return 1;
  std::uint32_t total = 0;
  const TransferOutcome outcome =
      transfer_->Read(entry->handle, buffer, count, readTimeout_, total);
  lastTransferBroke_ = outcome == TransferOutcome::Failed;
  // A transfer that failed or ran out of time delivers nothing, whatever came before.
  count = outcome == TransferOutcome::Done ? total : 0;
  return outcome == TransferOutcome::Done ? 1 : 0;
}

int PortLayer::WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !EnsureOpen(index, *entry)) return 0;
  if (count == 0) return 1;
  std::uint32_t total = 0;
  const TransferOutcome outcome =
      transfer_->Write(entry->handle, buffer, count, writeTimeout_, total);
  lastTransferBroke_ = outcome == TransferOutcome::Failed;
  if (outcome == TransferOutcome::TimedOut && notifier_ != nullptr) notifier_->NotifyWriteTimeout();
  count = outcome == TransferOutcome::Done ? total : 0;
  return outcome == TransferOutcome::Done ? 1 : 0;
}

// Waits on its own short limit, not ReadTimeout: a drain that waited a whole reply limit
// (500 ms after a GetDevID) made every probe of a prompt machine wait for nothing.
std::uint32_t PortLayer::DrainPort(int index) {
  // The drain itself writes nothing; this raises the limit for later WritePort calls from 30 to 50
  // ms, and does so even if the port then fails to open.
  writeTimeout_ = DrainWriteTimeout;
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !EnsureOpen(index, *entry)) return 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(DrainLimitMilliseconds);
  // Smaller than DriverReadChunk, so a polled Read ends at its first successful read and the loop
  // here collects the rest: 1300 waiting bytes come as 512, 512 and 276 when each read is filled.
  std::uint8_t scratch[DrainBufferSize];
  std::uint32_t drained = 0;
  for (;;) {
    // Rounded up, so a last fraction of a millisecond still counts as 1. With 4 ms left the read
    // below waits 4, not the usual 10, which keeps the drain to its overall limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    std::uint32_t got = 0;
    const TransferOutcome outcome =
        transfer_->Read(entry->handle, scratch, sizeof scratch,
                        std::min(DrainQuietMilliseconds, static_cast<std::uint32_t>(left)), got);
    drained += got;
    // Quiet, failed, or a read of nothing (a peer gone): no more is coming now.
    if (outcome != TransferOutcome::Done || got == 0) break;
  }
  return drained;
}

// Does nothing for a closed port or a bad index, so it can be called freely; resetting the handle
// keeps it from being closed twice.
void PortLayer::ClosePort(int index) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || entry->handle == -1) return;
  transfer_->Close(entry->handle);
  entry->handle = -1;
}

}  // namespace kiv
