// One machine at work: the bytes it reads are cut into requests, answered by the model and
// their replies queued with their due times; the link's events go to the trace. Both front
// ends (the sysroot's sockets and a USB printer gadget) drive the same service and differ
// only in how they read and write.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "simulator/reply_queue.h"
#include "simulator/request_splitter.h"
#include "simulator/sim_machine.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"

namespace kiv {

class MachineService {
 public:
  MachineService(const MachineSettings& settings, TransferPolicy policy, TraceLog& trace);
  MachineService(const MachineService&) = delete;
  MachineService& operator=(const MachineService&) = delete;

  // Starts the clock (at the setting's start time, or localCivilMicros) and the unplug timer.
  void Start(const Instant& now, std::int64_t localCivilMicros);

  // One read's bytes, which arrived at arrival.
  void Receive(std::span<const std::uint8_t> bytes, const Instant& arrival);

  bool WantsRead() const { return machine_.Reading(); }
  // A fault asks for the machine to go now.
  bool UnplugDue(std::int64_t steadyNow) const;
  void MarkUnplugged(const Instant& now);
  bool Unplugged() const { return unplugged_; }
  // When the unplug timer runs out; NoDeadline without one.
  std::int64_t UnplugAt() const { return unplugged_ ? NoDeadline : unplugAt_; }
  // Not plugged in (a plug-after fault before its time, or unplugged with a replug fault)
  // and its time to come has come.
  bool PlugDue(std::int64_t steadyNow) const { return unplugged_ && steadyNow >= plugAt_; }
  // When it is next plugged in; NoDeadline when it is in, or never comes back.
  std::int64_t PlugAt() const { return unplugged_ ? plugAt_ : NoDeadline; }
  // Its node is back: it answers again and its unplug timer starts over.
  void MarkPlugged(const Instant& now);
  // The node could not be made again: it stays away.
  void GiveUpPlugging() { plugAt_ = NoDeadline; }

  // A new connection starts with nothing half-read; replies still due are kept for it.
  void Connected(const Instant& now);
  void Disconnected(const Instant& now);
  void RefusedBusy(const Instant& now);

  ReplyQueue& Replies() { return replies_; }
  const SimMachine& Machine() const { return machine_; }
  int Number() const { return machine_.Settings().number; }
  bool Answers() const { return machine_.Settings().answers; }

 private:
  void Event(const Instant& at, const char* event);
  void TraceDiscarded(const Instant& at);

  SimMachine machine_;
  RequestSplitter splitter_;
  ReplyQueue replies_;
  TraceLog& trace_;
  std::array<std::uint8_t, ReplyFrameMax> reply_{};
  std::int64_t unplugAt_ = NoDeadline;
  std::int64_t plugAt_ = NoDeadline;
  bool unplugRequested_ = false;
  bool unplugged_ = false;
  std::uint32_t delayedReplies_ = 0;
};

}  // namespace kiv
