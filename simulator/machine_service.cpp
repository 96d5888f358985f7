#include "simulator/machine_service.h"

#include <cstdio>

#include "timing/civil_time.h"

namespace kiv {

namespace {

ReplyShape ShapeOf(const FaultPlan& faults) {
  ReplyShape shape;
  if (faults.Has(FaultKind::EmptyReads)) shape.emptyBefore = faults.emptyReads;
  if (faults.Has(FaultKind::SplitReply)) shape.pieceSize = faults.splitReplyBytes;
  return shape;
}

}  // namespace

MachineService::MachineService(const MachineSettings& settings, TransferPolicy policy,
                               TraceLog& trace)
    : machine_(settings), replies_(policy, ShapeOf(settings.faults)), trace_(trace) {}

void MachineService::Start(const Instant& now, std::int64_t localCivilMicros) {
  const MachineSettings& s = machine_.Settings();
  machine_.Start(s.hasStartClock ? s.startCivilSeconds * MicrosPerSecond : localCivilMicros,
                 now.steadyMicros);
  if (s.startOffsetMicros != 0 || s.driftPpm != 0) {
    char event[64];
    std::snprintf(event, sizeof event, "clock offset %+.3f ms drift %+.3f ppm",
                  static_cast<double>(s.startOffsetMicros) / 1000.0, s.driftPpm);
    Event(now, event);
  }
  if (s.faults.Has(FaultKind::PlugAfterSeconds)) {
    // Not there yet: the first plug-in starts the unplug timer.
    unplugged_ = true;
    plugAt_ = now.steadyMicros + s.faults.plugAfterMicros;
    return;
  }
  if (s.faults.Has(FaultKind::UnplugAfterSeconds))
    unplugAt_ = now.steadyMicros + s.faults.unplugAfterMicros;
}

void MachineService::MarkPlugged(const Instant& now) {
  const FaultPlan& f = machine_.Settings().faults;
  unplugged_ = false;
  unplugRequested_ = false;
  plugAt_ = NoDeadline;
  unplugAt_ =
      f.Has(FaultKind::UnplugAfterSeconds) ? now.steadyMicros + f.unplugAfterMicros : NoDeadline;
  machine_.PlugIn();
  Event(now, "plugged");
}

void MachineService::Receive(std::span<const std::uint8_t> bytes, const Instant& arrival) {
  if (!Answers() || unplugged_) return;
  const FaultPlan& faults = machine_.Settings().faults;
  // Append may take only part of the bytes, so filling the splitter and emptying it of requests
  // take turns until nothing is left over.
  while (true) {
    const std::size_t taken = splitter_.Append(bytes);
    bytes = bytes.subspan(taken);
    RequestView request;
    // A request that asks for an unplug is the last one handled: its own reply is still pushed,
    // but requests behind it are not answered.
    while (!unplugRequested_ && splitter_.Next(request)) {
      const Answer answer = machine_.Handle(request, arrival.steadyMicros, reply_);
      bool dropped = false;
      if (answer.replyLength != 0) {
        // A delayCount of 0 delays every reply, any other value only the first ones, counted
        // across reconnects and replugs. With delay=250,2 two replies fall due 250000 microseconds
        // after arrival and the third on arrival.
        const bool late = faults.Has(FaultKind::Delay) &&
                          (faults.delayCount == 0 || delayedReplies_ < faults.delayCount);
        if (late) ++delayedReplies_;
        const std::int64_t delay = late ? std::int64_t{faults.delayMillis} * 1000 : 0;
        dropped = !replies_.Push({reply_.data(), answer.replyLength}, arrival.steadyMicros + delay);
      }
      trace_.Request(Number(), arrival, request.command, request.sequence, answer, dropped);
      if (answer.unplug) unplugRequested_ = true;
    }
    if (bytes.empty() || unplugRequested_) break;
  }
  TraceDiscarded(arrival);
}

bool MachineService::UnplugDue(std::int64_t steadyNow) const {
  return !unplugged_ && (unplugRequested_ || steadyNow >= unplugAt_);
}

void MachineService::MarkUnplugged(const Instant& now) {
  unplugged_ = true;
  // Without a replug fault plugAt_ stays at the NoDeadline that a plugged-in machine has, so it
  // does not come back.
  if (machine_.Settings().faults.Has(FaultKind::ReplugAfterSeconds))
    plugAt_ = now.steadyMicros + machine_.Settings().faults.replugAfterMicros;
  replies_.Clear();
  splitter_.Reset();
  // Taken and ignored, so a later TraceDiscarded does not report these bytes.
  splitter_.TakeDiscarded();
  Event(now, "unplugged");
}

void MachineService::Connected(const Instant& now) {
  splitter_.Reset();
  splitter_.TakeDiscarded();
  Event(now, "connected");
}

void MachineService::Disconnected(const Instant& now) {
  splitter_.Reset();
  // Here a request cut off by the lost link does show in the trace, unlike in Connected and
  // MarkUnplugged.
  TraceDiscarded(now);
  Event(now, "disconnected");
}

void MachineService::RefusedBusy(const Instant& now) {
  Event(now, "refused-busy");
}

void MachineService::Event(const Instant& at, const char* event) {
  if (!Answers()) return;
  trace_.Event(Number(), at, machine_.Clock().CivilMicrosAt(at.steadyMicros), event);
}

void MachineService::TraceDiscarded(const Instant& at) {
  const std::size_t discarded = splitter_.TakeDiscarded();
  if (discarded == 0) return;
  char event[48];
  std::snprintf(event, sizeof event, "discarded %zu bytes", discarded);
  Event(at, event);
}

}  // namespace kiv
