#include "port/port_layer.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "port/interface_path.h"
#include "port/port_discovery.h"

namespace kiv {

namespace {

// poll() takes whole milliseconds: round up, so that a wait that returns 0 means the
// limit has truly passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

bool IsDataStream(std::string_view streamName) {
  return streamName.empty() || streamName == DataStreamName;
}

}  // namespace

PortLayer::PortLayer(std::unique_ptr<InterfaceLister> lister, std::unique_ptr<PortBackend> backend,
                     WriteTimeoutNotifier* notifier)
    : lister_(std::move(lister)), backend_(std::move(backend)), notifier_(notifier) {
  ResetPortTable(table_, nodes_);
}

PortLayer::~PortLayer() {
  CloseAll();
}

void PortLayer::CloseAll() {
  for (int index = 0; index < PortTableSize; ++index) ClosePort(index);
}

std::int32_t PortLayer::EnumeratePorts() {
  // A handle dropped by the reset would stay open (usblp: busy) until the process ends.
  CloseAll();
  const std::int32_t count = RecordInterfaces(*lister_, table_, nodes_);
  openErrors_.fill(0);
  discoveryError_.assign(lister_->Error());
  return count;
}

const PortEntry* PortLayer::GetPortEntry(std::int32_t index) const {
  if (index < 0 || index >= table_.count) return nullptr;
  return &table_.entries[index];
}

PortEntry* PortLayer::Entry(int index) {
  if (index < 0 || index >= PortTableSize) return nullptr;
  return &table_.entries[index];
}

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
  std::memcpy(openName_.data(), entry->interfacePath, pathLength);
  openName_[pathLength] = '\\';
  streamName.copy(openName_.data() + pathLength + 1, streamName.size());
  openName_[pathLength + 1 + streamName.size()] = '\0';

  const int handle = backend_->Open(nodes_[static_cast<std::size_t>(index)]);
  entry->handle = handle < 0 ? -1 : handle;
  lastOpenError_ = handle < 0 ? -handle : 0;
  openErrors_[static_cast<std::size_t>(index)] = lastOpenError_;
  return entry->handle;
}

int PortLayer::OpenError(int index) const {
  if (index < 0 || index >= PortTableSize) return 0;
  return openErrors_[static_cast<std::size_t>(index)];
}

std::string PortLayer::NodeName(int index) const {
  if (index < 0 || index >= PortTableSize) return {};
  return backend_->NodeName(nodes_[static_cast<std::size_t>(index)]);
}

bool PortLayer::EnsureOpen(int index, PortEntry& entry) {
  return entry.handle != -1 || OpenPort(index, "") != -1;
}

int PortLayer::Wait(int handle, unsigned events, Clock::time_point deadline) {
  for (;;) {
    const int milliseconds = MillisecondsLeft(deadline);
    const int came = backend_->Poll(handle, events, milliseconds);
    if (came == -EINTR) continue;
    if (came == 0 && milliseconds == INT_MAX) continue;  // a limit longer than one poll
    return came;
  }
}

int PortLayer::ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !EnsureOpen(index, *entry)) return 0;
  std::uint32_t total = 0;
  const bool received = Receive(entry->handle, buffer, count, total);
  count = received ? total : 0;
  return received ? 1 : 0;
}

// One transfer: reads until a read shorter than the driver's chunk (0 included) ends it,
// or the buffer is full. Nothing is left outstanding: each read is taken only after poll
// said it is there, so a time-out leaves no operation of ours in the kernel.
bool PortLayer::Receive(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                        std::uint32_t& total) {
  if (wanted == 0) return true;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readTimeout_);
  for (;;) {
    const int came = Wait(handle, PortReadable, deadline);
    if (came <= 0) return false;
    const std::int64_t n = backend_->Read(handle, buffer + total, wanted - total);
    if (n == -EAGAIN || n == -EINTR) {
      // Woken for nothing: once the limit has passed, poll would wake us at once for ever.
      if (MillisecondsLeft(deadline) == 0) return false;
      continue;
    }
    // EIO, then ENODEV, is what an unplug gives; ECONNRESET a simulated machine gone.
    if (n < 0) return false;
    // A socket whose peer has gone reads 0 bytes for ever.
    if (n == 0 && total == 0 && (came & PortHungUp)) return false;
    total += static_cast<std::uint32_t>(n);
    if (static_cast<std::uint32_t>(n) != DriverReadChunk || total == wanted) return true;
  }
}

int PortLayer::WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || !EnsureOpen(index, *entry)) return 0;
  std::uint32_t total = 0;
  const Sent sent = Send(entry->handle, buffer, count, total);
  if (sent == Sent::TimedOut && notifier_ != nullptr) notifier_->NotifyWriteTimeout();
  count = sent == Sent::Done ? total : 0;
  return sent == Sent::Done ? 1 : 0;
}

// The driver copies what it takes or refuses it with EAGAIN, so when the limit passes no
// write of ours is outstanding and the caller's buffer is free at once; what the driver
// took still goes out.
PortLayer::Sent PortLayer::Send(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                                std::uint32_t& total) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout_);
  bool waited = false;
  while (total < wanted) {
    const std::int64_t n = backend_->Write(handle, buffer + total, wanted - total);
    if (n > 0) {
      total += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == -EINTR) continue;
    if (n != -EAGAIN) return Sent::Failed;  // EPIPE, ENODEV, ...; or nothing taken
    // Woken for nothing: once the limit has passed, poll would wake us at once for ever.
    if (waited && MillisecondsLeft(deadline) == 0) return Sent::TimedOut;
    waited = true;
    const int came = Wait(handle, PortWritable, deadline);
    if (came == 0) return Sent::TimedOut;
    if (came < 0) return Sent::Failed;
    // Writable, or hung up: the next write tells which.
  }
  return Sent::Done;
}

std::uint32_t PortLayer::DrainPort(int index) {
  writeTimeout_ = DrainWriteTimeout;
  std::uint8_t scratch[DrainBufferSize];
  std::uint32_t count = sizeof scratch;
  return ReadPort(index, scratch, count) ? count : 0;
}

void PortLayer::ClosePort(int index) {
  PortEntry* entry = Entry(index);
  if (entry == nullptr || entry->handle == -1) return;
  backend_->Close(entry->handle);
  entry->handle = -1;
}

}  // namespace kiv
