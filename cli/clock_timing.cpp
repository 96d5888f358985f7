#include "cli/clock_timing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "timing/civil_time.h"

namespace kiv::cli {

namespace {

constexpr std::int64_t Second = 1000000;
// The set point is moved forward by half the quickest round trip: the request's way there.
constexpr int LatencyProbes = 3;
// A probe slower than this makes more of them pointless: they would only cost time.
constexpr std::int64_t SlowProbeUs = 50000;
// A set whose residual misses its aim by more than this is sent again, once, when the
// residual was measured finely enough to tell and there is time for it.
constexpr double RetryBeyondMs = 2.0;
constexpr int SetAttempts = 2;
// What a second set needs: up to a second's wait for the PC's next one, the set, and a
// second to see the machine's next boundary.
constexpr std::int64_t SecondSetUs = 2 * Second + 200000;
// A boundary is looked at again at most this often (after a coarse search, a stall, a step).
constexpr int SecondLooks = 2;

bool SameSecond(const ClockRecord& a, const ClockRecord& b) {
  return std::memcmp(a.Bytes(), b.Bytes(), 7) == 0;
}

std::string Millis(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Failure TimeLimitFailure(const Deadline& deadline) {
  return {"time-limit", "",
          "the machine's work did not finish within its limit of " +
              Millis("%.1f", static_cast<double>(deadline.limitUs) / 1e6) + " s"};
}

Failure SteppedFailure() {
  return {"pc-clock-stepped", "", "the PC's clock was stepped during each measurement"};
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

// The reply time limit of a command that must end by the deadline; 0 when none is left.
std::uint32_t LimitBefore(const Deadline& deadline, PcClock& clock, int command) {
  const std::int64_t left = (deadline.steadyUs - clock.SteadyUs()) / 1000;
  if (left <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(left, Link::ReplyTimeout(static_cast<unsigned>(command))));
}

// The machine's boundary on the PC's steady clock: between the last request that saw the old
// second and the reply that brought the new one.
struct Boundary {
  std::int64_t steadyUs = 0;
  std::int64_t halfWidthUs = 0;
  std::int64_t seconds = 0;  // the machine's new second
  ClockRecord after{};
  std::int64_t quickestUs = 0;  // the quickest round trip of the search
};

// A bracket wider than the quickest round trip by this was widened by a poll that woke late.
constexpr std::int64_t StallWidthUs = 1000;
// The second look at a boundary starts this long before it is due: a sleep may wake late.
constexpr std::int64_t SecondLookLeadUs = 10000;
constexpr char MissedKind[] = "missed";

std::atomic<int> fineSearches{0};

// The searches (one's own included) crowd the CPUs when they are as many: a spinning thread or
// one going on with its work would then hold up another one's poll or reply.
bool Crowded(int searches, int processors) {
  return searches >= processors;
}

// Near the boundary the last tens of microseconds before a poll are spun out, so that a late
// wake-up does not widen the bracket, unless the searches crowd the CPUs.
void WaitForPoll(PcClock& clock, std::int64_t pollUs, int processors, std::int64_t time) {
  if (pollUs == BoundaryPollUs && !Crowded(FineSearch::UnderWay(), processors))
    clock.WaitUntilSteadyUs(time);
  else
    clock.SleepUntilSteadyUs(time);
}

// Between the looks of a measurement that waits for the other searches.
constexpr std::int64_t QuietLookUs = 2000;

void LetOtherSearchesFinish(PcClock& clock, const Deadline& deadline) {
  if (!Crowded(FineSearch::UnderWay() + 1, clock.ProcessorsAvailable())) return;
  const std::int64_t until = std::min(clock.SteadyUs() + QuietWaitUs, deadline.steadyUs);
  for (std::int64_t now = clock.SteadyUs(); FineSearch::UnderWay() > 0 && now < until;
       now = clock.SteadyUs())
    clock.SleepUntilSteadyUs(std::min(now + QuietLookUs, until));
}

// With expectFirst (a second look), a first reading that shows another second means that the
// boundary has already passed: nullopt with the failure kind MissedKind.
std::optional<Boundary> SearchBoundary(Link& link, PcClock& clock, std::int64_t pollUs,
                                       const Deadline& deadline, Failure& failure,
                                       std::optional<std::int64_t> expectFirst = std::nullopt) {
  std::optional<TimedReading> previous = ReadTimed(link, clock, deadline, failure);
  if (!previous) return std::nullopt;
  std::int64_t previousSeconds = 0;
  if (!CivilSecondsOf(previous->record, previousSeconds, failure)) return std::nullopt;
  if (expectFirst && previousSeconds != *expectFirst) {
    failure = {MissedKind, "", "the boundary had passed"};
    return std::nullopt;
  }
  const std::int64_t giveUp = previous->sentUs + BoundarySearchUs;
  std::int64_t quickest = previous->receivedUs - previous->sentUs;
  std::optional<FineSearch> fine;
  if (pollUs == BoundaryPollUs) fine.emplace();
  const int processors = clock.ProcessorsAvailable();
  // Each poll is due a period after the one before was due, not after it came; one behind
  // that already (a slow reply) goes at once.
  std::int64_t due = previous->sentUs;
  for (;;) {
    due = std::max(due + pollUs, previous->receivedUs);
    WaitForPoll(clock, pollUs, processors, due);
    const std::optional<TimedReading> current = ReadTimed(link, clock, deadline, failure);
    if (!current) return std::nullopt;
    quickest = std::min(quickest, current->receivedUs - current->sentUs);
    if (SameSecond(current->record, previous->record)) {
      if (current->sentUs > giveUp) {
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
    Boundary boundary;
    boundary.steadyUs =
        (previous->sentUs + previous->receivedUs + current->sentUs + current->receivedUs) / 4;
    boundary.halfWidthUs = (current->receivedUs - previous->sentUs) / 2;
    boundary.seconds = seconds;
    boundary.after = current->record;
    boundary.quickestUs = quickest;
    return boundary;
  }
}

}  // namespace

FineSearch::FineSearch() {
  fineSearches.fetch_add(1, std::memory_order_relaxed);
}

FineSearch::~FineSearch() {
  fineSearches.fetch_sub(1, std::memory_order_relaxed);
}

int FineSearch::UnderWay() {
  return fineSearches.load(std::memory_order_relaxed);
}

void FormatIsoClock(const ClockRecord& record, char (&text)[32]) {
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", record.Year(),
                unsigned{record.month}, unsigned{record.day}, unsigned{record.hour},
                unsigned{record.minute}, unsigned{record.second});
}

std::optional<TimedReading> ReadTimed(Link& link, PcClock& clock, const Deadline& deadline,
                                      Failure& failure) {
  const std::uint32_t limit = LimitBefore(deadline, clock, ReadRTC);
  if (limit == 0) {
    failure = TimeLimitFailure(deadline);
    return std::nullopt;
  }
  TimedReading reading;
  reading.sentUs = clock.SteadyUs();
  const std::uint32_t n =
      link.Exchange(ReadRTC, {reading.record.Bytes(), ClockRecordSize}, {}, limit);
  reading.receivedUs = clock.SteadyUs();
  if (n != ClockRecordSize) {
    failure =
        clock.SteadyUs() >= deadline.steadyUs ? TimeLimitFailure(deadline) : NoAnswerFailure();
    return std::nullopt;
  }
  if (reading.record.weekday == ClockFaultWeekday) {
    failure = {"clock-fault", "", "the machine's clock has failed (weekday 255)"};
    return std::nullopt;
  }
  return reading;
}

std::optional<OffsetMeasure> MeasureOffset(Link& link, PcClock& clock, std::int64_t start,
                                           const Deadline& deadline, Failure& failure,
                                           BoundaryNear near) {
  clock.SleepUntilSteadyUs(start);
  // Fine instants: a coarse wall clock read as it is would place the boundary up to its grain off.
  PcInstant began = clock.FineInstant();
  std::optional<Boundary> boundary =
      SearchBoundary(link, clock, near == BoundaryNear::Expected ? BoundaryPollUs : CoarsePollUs,
                     deadline, failure);
  if (!boundary) return std::nullopt;
  PcInstant ended = clock.FineInstant();
  const PcInstant first = began;
  // A coarse search, or a stall of this PC during a fine one, leaves a wide bracket, and a step
  // of the wall clock leaves the boundary on no known wall time. The machine's next boundary,
  // a second later on the steady clock whatever the wall clock did, is then looked for again
  // finely within a few milliseconds.
  for (int look = 1;; ++look) {
    const bool wide = boundary->halfWidthUs > boundary->quickestUs + StallWidthUs;
    // A busy PC may read a coarse wall clock a grain behind (no step of it placed): no step.
    const bool stepped = WallStepped(began, ended, clock.Grains().wallUs);
    if (!wide && !stepped) break;
    const std::int64_t lead = boundary->halfWidthUs + SecondLookLeadUs + clock.Grains().waitUs;
    if (look > SecondLooks || boundary->steadyUs + Second + lead >= deadline.steadyUs) {
      if (!stepped) break;  // the wide bracket is what there is
      failure = SteppedFailure();
      return std::nullopt;
    }
    clock.SleepUntilSteadyUs(boundary->steadyUs + Second - lead);
    const PcInstant found = began;
    began = clock.FineInstant();
    Failure lookFailure;
    const std::optional<Boundary> next =
        SearchBoundary(link, clock, BoundaryPollUs, deadline, lookFailure, boundary->seconds);
    if (!next && lookFailure.kind != MissedKind) {
      failure = lookFailure;
      return std::nullopt;
    }
    if (!next) {
      // The look woke after the boundary (this PC was busy): the bracket found stands, unless
      // the wall clock was stepped around it.
      if (!stepped) {
        began = found;
        break;
      }
      failure = SteppedFailure();
      return std::nullopt;
    }
    boundary = next;
    ended = clock.FineInstant();
  }
  LetOtherSearchesFinish(clock, deadline);
  // The wall clock at the boundary, as it ran then (slewed at most, not stepped).
  const std::int64_t wallMinusSteady = (began.WallMinusSteady() + ended.WallMinusSteady()) / 2;
  OffsetMeasure measure;
  measure.offsetMs = static_cast<double>(boundary->seconds * Second -
                                         clock.LocalUs(boundary->steadyUs + wallMinusSteady)) /
                     1000.0;
  measure.uncertaintyMs = static_cast<double>(boundary->halfWidthUs) / 1000.0;
  measure.after = boundary->after;
  measure.began = first;
  measure.boundarySteadyUs = boundary->steadyUs;
  return measure;
}

namespace {

// The verdict on a set's residual against its aim (0, or minus the phase).
bool WithinTolerance(const OffsetMeasure& residual, const SyncPlan& plan, Failure& failure) {
  const double miss = std::abs(residual.offsetMs + plan.phaseMs);
  const double uncertainty = residual.uncertaintyMs;
  if (miss + uncertainty <= plan.toleranceMs) return true;
  const std::string numbers =
      Millis("%+.3f ms", residual.offsetMs) + Millis(" +/- %.3f ms", uncertainty) +
      (plan.phaseMs != 0 ? " (aim -" + std::to_string(plan.phaseMs) + " ms)" : std::string());
  const std::string limit = std::to_string(plan.toleranceMs) + " ms";
  if (miss - uncertainty > plan.toleranceMs)
    failure = {"not-kept", "",
               "the machine did not keep the time: residual " + numbers +
                   ", beyond the tolerance of " + limit};
  else
    failure = {"imprecise", "",
               "the residual could not be measured finely enough: " + numbers +
                   ", for a tolerance of " + limit};
  return false;
}

// Plans the set, sleeps to just before its instant and checks that the PC's wall clock was not
// stepped meanwhile and the wake-up was on time, waits for the instant and checks once more;
// otherwise plans again (the step is followed, a late wake-up goes to the next second). On true
// only the write is left; replyLimit is its reply time limit.
bool TimeTheSet(PcClock& clock, ClockSource& localTime, std::string_view key, std::int64_t leadUs,
                const SyncPlan& plan, const Deadline& deadline, ClockSet& set,
                std::uint32_t& replyLimit, Failure& failure) {
  set.UseGrains(clock.Grains());
  for (int plans = 1; plans <= SetPlanAttempts; ++plans) {
    switch (
        set.Plan(clock.FineInstant(), leadUs, localTime, key, plan.phaseMs * std::int64_t{1000})) {
      case ClockSet::Planned::Ready:
        break;
      case ClockSet::Planned::NoLocalTime:
        failure = {"pc-clock", "", "the PC's clock cannot be read as local time"};
        return false;
      case ClockSet::Planned::NoSeal:
        failure = {"password", "", "the ClockSetPassword cannot seal the setting"};
        return false;
    }
    // The set and the second in which its residual shows must fit.
    if (set.SendAtSteadyUs() + Second > deadline.steadyUs) {
      failure = TimeLimitFailure(deadline);
      return false;
    }
    ClockSet::Check check = ClockSet::Check::Early;
    while (check == ClockSet::Check::Early) {
      clock.SleepUntilSteadyUs(set.WakeAtSteadyUs());
      check = set.CheckAt(clock.Instant());
    }
    if (check != ClockSet::Check::OnTime) continue;
    replyLimit = LimitBefore(deadline, clock, SetRTCDirect);
    clock.WaitUntilSteadyUs(set.SendAtSteadyUs());
    // A step during the last wait, or a wait that this PC held up.
    if (set.CheckAt(clock.Instant()) == ClockSet::Check::OnTime) return true;
  }
  failure = {"pc-clock-stepped", "",
             "the set could not be timed: the PC's clock was stepped or this PC stalled"};
  return false;
}

}  // namespace

bool SyncClock(Link& link, PcClock& clock, ClockSource& localTime, std::string_view key,
               const SyncPlan& plan, SyncOutcome& outcome, Failure& failure,
               const std::function<void()>& beforeSet) {
  const std::int64_t start = clock.SteadyUs();
  const std::int64_t limit = SyncLimitUs + (plan.ifOffMs ? OffsetLimitUs : 0);
  const Deadline deadline{start + limit, limit};
  RoundTrips trips;
  for (int probe = 0; probe < LatencyProbes; ++probe) {
    const std::optional<TimedReading> reading = ReadTimed(link, clock, deadline, failure);
    if (!reading) return false;
    trips.Note(reading->receivedUs - reading->sentUs);
    if (trips.QuickestUs() > SlowProbeUs) break;
  }
  if (plan.ifOffMs) {
    outcome.before = MeasureOffset(link, clock, clock.SteadyUs(), deadline, failure);
    if (!outcome.before) return false;
    const double off = outcome.before->offsetMs;
    if ((off < 0 ? -off : off) <= *plan.ifOffMs) return true;
  }
  if (beforeSet) beforeSet();
  ClockSet set;
  for (int attempt = 1;; ++attempt) {
    std::uint32_t replyLimit = 0;
    if (!TimeTheSet(clock, localTime, key, trips.LeadUs(), plan, deadline, set, replyLimit,
                    failure))
      return false;
    // Nothing but the write after the instant.
    std::uint32_t status = 0;
    outcome.sentAtUs = set.TargetWallUs();
    const bool answered = set.Send(link, status, replyLimit) != 0;
    if (!TakeStatus(answered, status, failure)) {
      if (!answered && clock.SteadyUs() >= deadline.steadyUs) failure = TimeLimitFailure(deadline);
      return false;
    }
    outcome.set = true;
    outcome.sets = attempt;
    // The machine's next second starts one second after the set arrived. The search starts
    // earlier by the grains: a sleep may wake a wait's grain late, and reading a coarse wall
    // clock finely may take one of its steps.
    const PcClockGrains grains = clock.Grains();
    const std::int64_t lead = VerifyLeadUs + grains.waitUs + grains.wallUs;
    outcome.residual =
        MeasureOffset(link, clock, set.SendAtSteadyUs() + trips.LeadUs() + Second - lead, deadline,
                      failure, BoundaryNear::Expected);
    if (!outcome.residual) return false;
    // A step between the set and its residual leaves the two on different clocks.
    const bool stepped = WallStepped(set.PlannedAt(), outcome.residual->began, grains.wallUs);
    // A set that a stall of this PC delayed is sent once more.
    const double miss = std::abs(outcome.residual->offsetMs + plan.phaseMs);
    const bool retry =
        stepped || (miss > RetryBeyondMs && outcome.residual->uncertaintyMs < RetryBeyondMs);
    if (attempt < SetAttempts && retry && clock.SteadyUs() + SecondSetUs <= deadline.steadyUs)
      continue;
    if (stepped) {
      failure = SteppedFailure();
      return false;
    }
    return WithinTolerance(*outcome.residual, plan, failure);
  }
}

bool SetRecord(Link& link, std::string_view key, const ClockRecord& record, Failure& failure) {
  std::uint32_t status = 0;
  const bool answered =
      link.SendSealed(SetRTCDirect, key, {record.Bytes(), ClockRecordSize}, status) != 0;
  return TakeStatus(answered, status, failure);
}

}  // namespace kiv::cli
