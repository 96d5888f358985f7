#include "cli/clock_timing.h"

#include <cstdio>
#include <cstring>

#include "simulator/civil_time.h"

namespace kiv::cli {

namespace {

constexpr std::int64_t Second = 1000000;
// Time to seal the block and settle before the chosen instant.
constexpr std::int64_t SetPreparationUs = 20000;
// The set point is moved forward by half the quickest round trip: the request's way there.
constexpr int LatencyProbes = 3;
// A set whose residual misses its aim by more than this is sent again, once.
constexpr double RetryBeyondMs = 2.0;
constexpr int SetAttempts = 2;

bool SameSecond(const ClockRecord& a, const ClockRecord& b) {
  return std::memcmp(a.Bytes(), b.Bytes(), 7) == 0;
}

bool CivilSecondsOf(const ClockRecord& record, std::int64_t& seconds, Failure& failure) {
  if (CheckClockRecord(record, seconds) != RecordValidity::BadDateTime) return true;
  char text[32];
  FormatIsoClock(record, text);
  failure = {"bad-clock", "",
             std::string("the machine's clock holds no valid date and time (") + text + ")"};
  return false;
}

bool TakeStatus(bool answered, std::uint32_t status, Failure& failure) {
  if (!answered) {
    failure = {"no-answer", "", "the machine does not answer the setting"};
    return false;
  }
  if (status == 1) {
    failure = {"refused", "", "the machine refused the ClockSetPassword"};
    return false;
  }
  if (status != 0) {
    failure = {"refused", "",
               "the machine refused the setting (status " + std::to_string(status) + ")"};
    return false;
  }
  return true;
}

}  // namespace

void FormatIsoClock(const ClockRecord& record, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", record.Year(),
                unsigned{record.month}, unsigned{record.day}, unsigned{record.hour},
                unsigned{record.minute}, unsigned{record.second});
}

std::optional<TimedReading> ReadTimed(Link& link, PcClock& clock, Failure& failure) {
  TimedReading reading;
  reading.sentUs = clock.NowUs();
  const ClockRecord* record = link.ReadClock();
  reading.receivedUs = clock.NowUs();
  if (record == nullptr) {
    failure = NoAnswerFailure();
    return std::nullopt;
  }
  reading.record = *record;
  if (record->weekday == ClockFaultWeekday) {
    failure = {"clock-fault", "", "the machine's clock has failed (weekday 255)"};
    return std::nullopt;
  }
  return reading;
}

std::optional<OffsetMeasure> MeasureOffset(Link& link, PcClock& clock, std::int64_t startUs,
                                           Failure& failure) {
  clock.SleepUntilUs(startUs);
  std::optional<TimedReading> previous = ReadTimed(link, clock, failure);
  if (!previous) return std::nullopt;
  std::int64_t previousSeconds = 0;
  if (!CivilSecondsOf(previous->record, previousSeconds, failure)) return std::nullopt;
  const std::int64_t deadline = previous->sentUs + BoundarySearchUs;
  for (;;) {
    clock.SleepUntilUs(previous->sentUs + BoundaryPollUs);
    const std::optional<TimedReading> current = ReadTimed(link, clock, failure);
    if (!current) return std::nullopt;
    if (SameSecond(current->record, previous->record)) {
      if (current->sentUs > deadline) {
        failure = {"not-advancing", "", "the machine's clock does not advance"};
        return std::nullopt;
      }
      previous = current;
      continue;
    }
    std::int64_t seconds = 0;
    if (!CivilSecondsOf(current->record, seconds, failure)) return std::nullopt;
    if (seconds != previousSeconds + 1) {
      failure = {"jumped", "", "the machine's clock jumped while it was read"};
      return std::nullopt;
    }
    // Each request met the clock somewhere between its send and its reply; the middles
    // are the best guesses, and the two outer ends bound the boundary for certain.
    const std::int64_t boundary =
        (previous->sentUs + previous->receivedUs + current->sentUs + current->receivedUs) / 4;
    OffsetMeasure measure;
    measure.offsetMs = static_cast<double>(seconds * Second - clock.LocalUs(boundary)) / 1000.0;
    measure.uncertaintyMs = static_cast<double>(current->receivedUs - previous->sentUs) / 2000.0;
    measure.after = current->record;
    return measure;
  }
}

bool SyncClock(Link& link, PcClock& clock, ClockSource& localTime, std::string_view key,
               const SyncPlan& plan, SyncOutcome& outcome, Failure& failure) {
  std::int64_t quickest = Second;
  for (int probe = 0; probe < LatencyProbes; ++probe) {
    const std::optional<TimedReading> reading = ReadTimed(link, clock, failure);
    if (!reading) return false;
    quickest = std::min(quickest, reading->receivedUs - reading->sentUs);
  }
  if (plan.ifOffMs) {
    outcome.before = MeasureOffset(link, clock, clock.NowUs(), failure);
    if (!outcome.before) return false;
    const double off = outcome.before->offsetMs;
    if ((off < 0 ? -off : off) <= *plan.ifOffMs) return true;
  }
  const std::int64_t phase = plan.phaseMs * std::int64_t{1000};
  Sealer sealer;
  for (int attempt = 1;; ++attempt) {
    const std::int64_t second = FloorDiv(clock.NowUs() + SetPreparationUs - phase, Second) + 1;
    const std::int64_t target = second * Second + phase;
    std::tm local{};
    if (!localTime.LocalTime(static_cast<std::time_t>(second), local)) {
      failure = {"pc-clock", "", "the PC's clock cannot be read as local time"};
      return false;
    }
    ClockRecord record{};
    ClockFromLocalTime(record, local);
    // Sealed before the wait: at the instant only the write is left.
    const SealedBlock* block = sealer.Seal(key, record.Bytes(), ClockRecordSize);
    if (block == nullptr) {
      failure = {"password", "", "the ClockSetPassword cannot seal the setting"};
      return false;
    }
    clock.SleepUntilUs(target - quickest / 2);
    std::uint32_t status = 0;
    const bool answered = link.SendSealedBlock(SetRTCDirect, *block, status) != 0;
    if (!TakeStatus(answered, status, failure)) return false;
    outcome.set = true;
    outcome.sets = attempt;
    // The machine's next second starts one second after the set arrived.
    outcome.residual = MeasureOffset(link, clock, target + Second - VerifyLeadUs, failure);
    if (!outcome.residual) return false;
    // A set that a stall of this PC delayed is sent once more.
    const double miss = outcome.residual->offsetMs + plan.phaseMs;
    if (attempt == SetAttempts || (miss < 0 ? -miss : miss) <= RetryBeyondMs) return true;
  }
}

bool SetRecord(Link& link, std::string_view key, const ClockRecord& record, Failure& failure) {
  std::uint32_t status = 0;
  const bool answered =
      link.SendSealed(SetRTCDirect, key, {record.Bytes(), ClockRecordSize}, status) != 0;
  return TakeStatus(answered, status, failure);
}

}  // namespace kiv::cli
