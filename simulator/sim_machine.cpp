#include "simulator/sim_machine.h"

#include <algorithm>
#include <cstring>

#include "protocol/command_exchange.h"
#include "protocol/sealed_payload.h"
#include "timing/civil_time.h"

namespace kiv {

SimMachine::SimMachine(const MachineSettings& settings)
    : settings_(settings), password_(settings.password) {
  // Appending keeps it different from the setting, whatever that is.
  if (settings_.faults.Has(FaultKind::OtherPassword)) password_ += "-other";
  // Handle copies these strings into the reply buffer without a further check, and BuildReply
  // returns 0 for anything longer.
  if (settings_.deviceId.size() > ReplyPayloadMax) settings_.deviceId.resize(ReplyPayloadMax);
  if (settings_.deviceName.size() > ReplyPayloadMax) settings_.deviceName.resize(ReplyPayloadMax);
  clock_.Freeze(settings_.faults.Has(FaultKind::Frozen));
  clock_.SetDrift(settings_.driftPpm);
}

void SimMachine::Start(std::int64_t civilMicros, std::int64_t steadyMicros) {
  clock_.Start(civilMicros + settings_.startOffsetMicros, steadyMicros);
}

bool SimMachine::Reading() const {
  const FaultPlan& f = settings_.faults;
  // With stopReadingAfter at 3, three requests are handled and the fourth is not; requests_ stands
  // still from then on.
  return !unplugged_ && !(f.Has(FaultKind::StopReading) && requests_ >= f.stopReadingAfter);
}

std::uint32_t SimMachine::SetClock(std::span<const std::uint8_t> payload,
                                   std::int64_t arrivalSteady, Answer& answer) {
  if (payload.size() != SealedBlockSize) return SetClockBadData;
  SealedBlock block;
  std::memcpy(&block, payload.data(), SealedBlockSize);
  UnsealedData data;
  if (!Unseal(password_, block, data)) {
    // The fault is marked only when it shows, that is, when unsealing fails.
    if (settings_.faults.Has(FaultKind::OtherPassword))
      answer.faults |= FaultBit(FaultKind::OtherPassword);
    return SetClockNotUnsealed;
  }
  if (data.length != ClockRecordSize) return SetClockBadData;
  ClockRecord record;
  std::memcpy(&record, data.bytes, ClockRecordSize);
  std::int64_t seconds = 0;
  switch (CheckClockRecord(record, seconds)) {
    case RecordValidity::BadDateTime:
      return SetClockBadDateTime;
    case RecordValidity::WeekdayMismatch:
      return SetClockWeekdayMismatch;
    case RecordValidity::Valid:
      break;
  }
  // arrivalSteady ties the new time to the request's arrival, not to the moment this line runs.
  clock_.Set(seconds, record.calib, arrivalSteady);
  answer.clockSet = true;
  answer.setSeconds = seconds;
  return SetClockOk;
}

Answer SimMachine::Handle(const RequestView& request, std::int64_t arrivalSteady,
                          std::span<std::uint8_t, ReplyFrameMax> reply) {
  Answer answer;
  // Taken before the command runs, so for SetRTCDirect it is the time before the change.
  answer.clockAtArrival = clock_.CivilMicrosAt(arrivalSteady);
  const FaultPlan& f = settings_.faults;
  if (!settings_.answers || unplugged_) return answer;
  if (!Reading()) {
    answer.faults |= FaultBit(FaultKind::StopReading);
    return answer;
  }
  // With unplugAfterRequests at 2, two requests are handled and the third unplugs the machine
  // without a reply. The stop-reading check comes first, so a stop at the same count or a lower
  // one keeps this from happening.
  if (f.Has(FaultKind::UnplugAfterRequests) && requests_ >= f.unplugAfterRequests) {
    ++requests_;
    unplugged_ = true;
    answer.unplug = true;
    answer.faults |= FaultBit(FaultKind::UnplugAfterRequests);
    return answer;
  }
  ++requests_;

  // The payload is built in place, where BuildReply puts it.
  std::uint8_t* payload = reply.data() + ReplyPayloadOffset;
  std::size_t n = 0;
  switch (request.command) {
    case ReadRTC: {
      ++readings_;
      ClockRecord record = clock_.ReadingAt(arrivalSteady);
      if (f.Has(FaultKind::Frozen)) answer.faults |= FaultBit(FaultKind::Frozen);
      // readings_ counts from 1 and PlugIn does not reset it. With weekdayFrom 3 and weekdayCount
      // 2, readings 3 and 4 are changed; a count of 0 sets no end.
      if (f.Has(FaultKind::Weekday255) && readings_ >= f.weekdayFrom &&
          (f.weekdayCount == 0 || readings_ - f.weekdayFrom < f.weekdayCount)) {
        record.weekday = ClockFaultWeekday;
        answer.faults |= FaultBit(FaultKind::Weekday255);
      }
      std::memcpy(payload, record.Bytes(), ClockRecordSize);
      n = ClockRecordSize;
      break;
    }
    case GetDevID:
      // n stays 0, so a reply still goes out, with an empty payload.
      if (f.Has(FaultKind::EmptyId)) {
        answer.faults |= FaultBit(FaultKind::EmptyId);
        break;
      }
      n = settings_.deviceId.size();
      std::memcpy(payload, settings_.deviceId.data(), n);
      break;
    case GetDevName:
      n = settings_.deviceName.size();
      std::memcpy(payload, settings_.deviceName.data(), n);
      break;
    case SetRTCDirect:
      answer.hasStatus = true;
      answer.status = SetClock(request.payload, arrivalSteady, answer);
      PutBigEndian(payload, answer.status, 4);
      n = 4;
      break;
    default:
      answer.unknownCommand = true;
      return answer;
  }

  // Tested after the switch, so a SetRTCDirect left without a reply has still set the clock.
  if (f.Has(FaultKind::NoReply)) {
    answer.faults |= FaultBit(FaultKind::NoReply);
    return answer;
  }
  std::uint32_t sequence = request.sequence;
  if (f.Has(FaultKind::BadSequence)) {
    // What a late reply to the request before would carry.
    sequence -= 1;
    answer.faults |= FaultBit(FaultKind::BadSequence);
  }
  answer.replyLength =
      BuildReply(reply, sequence, static_cast<std::uint8_t>(request.command), {payload, n});
  if (f.Has(FaultKind::BadCrc)) {
    // Inverts the last byte of the CRC, so the frame keeps its length but its check fails. The
    // index needs a replyLength above 0, which is why n must stay within ReplyPayloadMax.
    reply[answer.replyLength - 1] ^= 0xFF;
    answer.faults |= FaultBit(FaultKind::BadCrc);
  }
  // Delay is only marked here; the reply is complete and holding it back is left to the caller.
  if (f.Has(FaultKind::Delay)) answer.faults |= FaultBit(FaultKind::Delay);
  return answer;
}

}  // namespace kiv
