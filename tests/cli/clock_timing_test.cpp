// The boundary search and the set's timing on a scripted machine and a PC clock that moves
// only as it is read, so that the arithmetic (the sign, the bracket, the instant, the limits
// and the verdict) shows. The machine keeps its time on the true time, the PC's steady clock;
// the PC's wall clock can be stepped against it.
#include "cli/clock_timing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "protocol/sealed_payload.h"
#include "tests/support/scripted_port.h"
#include "timing/civil_time.h"

namespace kiv::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t Start = 1721377800123456;  // 2024-07-19 08:30:00.123456 UTC
constexpr std::int64_t SteadyStart = 5000000000;

// Each reading of a clock takes 20 us; sleeps jump ahead. Local time is UTC. A step moves the
// wall clock by stepUs at the first reading at or after the steady time stepAt. The wall clock
// may move in steps of grainUs, and sleeps may wake on a tick of tickUs (the precise wait spins
// its last stretch, so it does not).
class SteppingClock final : public PcClock {
 public:
  std::int64_t NowUs() override {
    Tick();
    const std::int64_t wall = steady + wallMinusSteady;
    return wall - wall % grainUs;
  }
  std::int64_t SteadyUs() override {
    Tick();
    return steady;
  }
  PcClockGrains Grains() override { return {grainUs, tickUs > 0 ? tickUs : waitUs}; }
  void SleepUntilSteadyUs(std::int64_t time) override {
    if (tickUs > 0) time = (time + tickUs - 1) / tickUs * tickUs;
    SleepTo(time);
  }
  // Both a sleep and a precise wait go to their time here (and may stall).
  void WaitUntilSteadyUs(std::int64_t time) override {
    ++waits;
    SleepTo(time);
  }
  void SleepTo(std::int64_t time) {
    ++sleeps;
    // A sleep past stallAt wakes stallUs late, once: this PC was busy.
    if (stallAt != 0 && time >= stallAt) {
      time += stallUs;
      stallAt = 0;
    }
    steady = std::max(steady, time + wakeLateUs);
    if (slept) slept();
  }
  std::int64_t LocalUs(std::int64_t time) override { return time; }
  int ProcessorsAvailable() override { return processors; }

  void Tick() {
    steady += readUs;
    for (auto& [at, by] : steps) {
      if (at != 0 && steady >= at) {
        wallMinusSteady += by;
        at = 0;
      }
    }
  }
  std::int64_t steady = SteadyStart;
  std::int64_t wallMinusSteady = Start - SteadyStart;
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;  // steady time, step
  int sleeps = 0;
  std::int64_t stallAt = 0;
  std::int64_t stallUs = 0;
  std::int64_t wakeLateUs = 0;  // every sleep
  int processors = 16;
  std::int64_t grainUs = 1;
  std::int64_t readUs = 20;  // what each reading takes
  std::int64_t tickUs = 0;
  std::int64_t waitUs = 0;      // a wait's grain without a tick
  int waits = 0;                // the precise ones
  std::function<void()> slept;  // after each sleep
};

class UtcClock final : public ClockSource {
 public:
  std::time_t Time() override { return 0; }
  bool LocalTime(std::time_t time, std::tm& local) override {
    return gmtime_r(&time, &local) != nullptr;
  }
};

class ClockTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.InitLink(RtcAppHeader, LinkTag, 0);
    // The machine: its clock runs offsetUs ahead of the PC's true time (and rate faster from
    // its last set); a set starts its second when it arrives; each reply comes replyUs after.
    port.responder = [this](const test::ScriptedPort::Request& r) {
      const int command = test::ScriptedPort::CommandOf(r);
      const std::uint32_t sequence = test::ScriptedPort::SequenceOf(r);
      const std::int64_t truth = clock.steady + (Start - SteadyStart);
      clock.steady += replyUs;
      if (command == SetRTCDirect) {
        // The block follows the 6-byte head "\x1a$i26S" and 12 framing bytes.
        SealedBlock block;
        std::memcpy(&block, r.bytes.data() + 6 + RequestOverhead, sizeof block);
        UnsealedData data;
        std::int64_t second = 0;
        if (!Unseal("key", block, data) || data.length != ClockRecordSize) return Bytes{};
        ClockRecord set;
        std::memcpy(set.Bytes(), data.bytes, ClockRecordSize);
        CheckClockRecord(set, second);
        ++sets;
        setAtUs.push_back(truth);
        offsetUs = second * MicrosPerSecond - truth;  // its new second starts now
        rateFrom = truth;
        return test::ReplyFrame(sequence, SetRTCDirect, {0, 0, 0, 0});
      }
      const auto gained = static_cast<std::int64_t>(rate * static_cast<double>(truth - rateFrom));
      ClockRecord record =
          RecordFromCivilSeconds(FloorDiv(truth + offsetUs + gained, MicrosPerSecond), 0);
      if (reading) reading(record);
      return test::ReplyFrame(sequence, ReadRTC, {record.Bytes(), record.Bytes() + 9});
    };
  }
  Deadline Far() const { return {clock.steady + 60 * MicrosPerSecond, 60 * MicrosPerSecond}; }
  bool Sync(SyncPlan plan, SyncOutcome& outcome, Failure& failure) {
    return SyncClock(link, clock, localTime, "key", plan, outcome, failure);
  }

  test::ScriptedPort port;
  Link link{port};
  SteppingClock clock;
  UtcClock localTime;
  std::int64_t offsetUs = 0;
  double rate = 0;  // 0.024: 2.4 % fast
  std::int64_t rateFrom = 0;
  std::int64_t replyUs = 0;
  std::function<void(ClockRecord&)> reading;  // spoils a reading when set
  int sets = 0;
  std::vector<std::int64_t> setAtUs;  // true time of each set's arrival
};

TEST_F(ClockTimingTest, MeasuresTheOffsetWithItsSignAndBracket) {
  for (const std::int64_t offset : std::initializer_list<std::int64_t>{
           250500, -700000, 3 * MicrosPerSecond + 1, -86400000000 / 3}) {
    offsetUs = offset;
    Failure failure;
    const int sleepsBefore = clock.sleeps;
    const std::optional<OffsetMeasure> m = MeasureOffset(link, clock, clock.steady, Far(), failure);
    ASSERT_TRUE(m) << failure.text;
    // The fake reads its wall clock 20 us after its steady one.
    EXPECT_NEAR(m->offsetMs, offset / 1000.0, m->uncertaintyMs + 0.02) << offset;
    // Readings 250 us apart, each 20 us long: the bracket is under 0.2 ms each side.
    EXPECT_LT(m->uncertaintyMs, 0.2) << offset;
    EXPECT_GT(m->uncertaintyMs, 0.0) << offset;
    // Every poll sleeps to its instant.
    EXPECT_GT(clock.sleeps - sleepsBefore, 2) << offset;
  }
}

// Sleeps that each wake 60 us late (no CPU to spin on): the polls keep to their 250 us beat,
// so the bracket is one period and one 20 us reading wide, not wider by the lateness.
TEST_F(ClockTimingTest, LateWakeUpsDoNotStretchThePolls) {
  clock.processors = 1;
  clock.wakeLateUs = 60;
  for (const std::int64_t offset : std::initializer_list<std::int64_t>{250500, -700000, 1}) {
    offsetUs = offset;
    Failure failure;
    const std::optional<OffsetMeasure> m = MeasureOffset(link, clock, clock.steady, Far(), failure);
    ASSERT_TRUE(m) << failure.text;
    EXPECT_NEAR(m->offsetMs, offset / 1000.0, m->uncertaintyMs + 0.02) << offset;
    EXPECT_LE(m->uncertaintyMs, 0.135 + 1e-9) << offset;
  }
  EXPECT_EQ(clock.waits, 0) << "alone on one CPU, a poll does not spin";
}

// Another machine's fine search under way, held by the test until otherEndsUs after the
// machine's second turned (0: it is not there; -1: it does not end). Where the two crowd the
// CPUs, the polls only sleep, and the finished measurement waits for the other one, within
// QuietWaitUs and the deadline.
TEST_F(ClockTimingTest, SearchesThatCrowdTheCpusSleepAndLetTheOthersFinish) {
  constexpr std::int64_t Never = -1;
  const struct {
    int processors;
    std::int64_t otherEndsUs;
    std::int64_t deadlineUs;  // after the turn; 0: far
    bool spins;
    std::int64_t waitedUs;  // from the turn to the measurement's end, to within 1 ms after
  } cases[] = {
      {16, 10000, 0, true, 0},            // room for both: spins, goes on at once
      {2, 10000, 0, false, 10000},        // crowded: until the other one ends
      {2, Never, 0, false, QuietWaitUs},  // but not for ever
      {2, Never, 8000, false, 8000},      // nor beyond its deadline
      {1, 0, 0, false, 0},                // alone on one CPU: nothing to wait for
  };
  for (const auto& c : cases) {
    clock.processors = c.processors;
    clock.waits = 0;
    const std::int64_t turnsAt = clock.steady + 5000;
    offsetUs = MicrosPerSecond - (turnsAt + Start - SteadyStart) % MicrosPerSecond;
    std::optional<FineSearch> other;
    if (c.otherEndsUs != 0) other.emplace();
    clock.slept = [&] {
      if (c.otherEndsUs > 0 && clock.steady >= turnsAt + c.otherEndsUs) other.reset();
    };
    const Deadline deadline =
        c.deadlineUs == 0 ? Far() : Deadline{turnsAt + c.deadlineUs, turnsAt + c.deadlineUs};
    Failure failure;
    const std::optional<OffsetMeasure> m =
        MeasureOffset(link, clock, clock.steady, deadline, failure, BoundaryNear::Expected);
    clock.slept = nullptr;
    ASSERT_TRUE(m) << failure.text << " with " << c.processors;
    EXPECT_LT(m->uncertaintyMs, 0.2) << c.processors;
    EXPECT_EQ(clock.waits > 0, c.spins) << c.processors;
    const std::int64_t waited = clock.steady - turnsAt;
    EXPECT_GE(waited, c.waitedUs) << c.processors << " " << c.otherEndsUs;
    EXPECT_LT(waited, c.waitedUs + 1000) << c.processors << " " << c.otherEndsUs;
    EXPECT_EQ(FineSearch::UnderWay(), other ? 1 : 0) << "each search leaves the count";
  }
}

// A poll that wakes late right at the machine's boundary widens the bracket; the next boundary,
// a second later, is looked at again briefly and gives the narrow one.
TEST_F(ClockTimingTest, AStalledPollIsLookedAtAgainAtTheNextBoundary) {
  offsetUs = 400000;  // the machine's second turns 476.5 ms from now
  clock.stallAt = clock.steady + 476000;
  clock.stallUs = 5000;
  const std::int64_t began = clock.steady;
  const int sleepsBefore = clock.sleeps;
  Failure failure;
  // Where the boundary is expected the search is fine from the start.
  const std::optional<OffsetMeasure> m =
      MeasureOffset(link, clock, clock.steady, Far(), failure, BoundaryNear::Expected);
  ASSERT_TRUE(m) << failure.text;
  EXPECT_EQ(clock.stallAt, 0) << "the stall came";
  EXPECT_LT(m->uncertaintyMs, 0.2);
  // The fake's clock readings take 20 us each, so its two clocks are read that far apart.
  EXPECT_NEAR(m->offsetMs, 400.0, m->uncertaintyMs + 0.05);
  // One second more, and only a few polls around the second boundary.
  EXPECT_GT(clock.steady - began, 1400000);
  EXPECT_LT(clock.sleeps - sleepsBefore, 1900 + 60);
}

// The look at the next boundary wakes after it (this PC was busy): the coarse bracket stands,
// and no second more is spent.
TEST_F(ClockTimingTest, ALookThatWakesLateKeepsTheCoarseBracket) {
  offsetUs = 400000 - (clock.steady - SteadyStart) % MicrosPerSecond;  // turns in 476.5 ms
  const std::int64_t began = clock.steady;
  clock.stallAt = clock.steady + 1400000;  // the look's sleep
  clock.stallUs = 100000;
  Failure failure;
  const std::optional<OffsetMeasure> m = MeasureOffset(link, clock, clock.steady, Far(), failure);
  ASSERT_TRUE(m) << failure.text;
  EXPECT_EQ(clock.stallAt, 0) << "the stall came";
  EXPECT_GT(m->uncertaintyMs, 1.0);  // the coarse search's
  EXPECT_NEAR(m->offsetMs, static_cast<double>(offsetUs) / 1000.0, m->uncertaintyMs + 0.05);
  EXPECT_LT(clock.steady - began, 1600000);
}

TEST_F(ClockTimingTest, SpoiltClocksAreErrorsOfTheirOwnKind) {
  const struct {
    const char* name;
    std::function<void(ClockRecord&)> spoil;
    const char* kind;
  } cases[] = {
      {"weekday 255", [](ClockRecord& r) { r.weekday = ClockFaultWeekday; }, "clock-fault"},
      {"month 13", [](ClockRecord& r) { r.month = 13; }, "bad-clock"},
      {"stopped", [](ClockRecord& r) { r = RecordFromCivilSeconds(0, 0); }, "not-advancing"},
      {"jumps", [](ClockRecord& r) { r.minute = static_cast<std::uint8_t>((r.second % 2) * 7); },
       "jumped"},
  };
  for (const auto& c : cases) {
    reading = c.spoil;
    Failure failure;
    EXPECT_FALSE(MeasureOffset(link, clock, clock.steady, Far(), failure)) << c.name;
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.text;
  }
  reading = nullptr;
  port.responder = nullptr;  // silent
  Failure failure;
  EXPECT_FALSE(MeasureOffset(link, clock, clock.steady, Far(), failure));
  EXPECT_EQ(failure.kind, "no-answer");
}

// A step of the PC's wall clock during a measurement makes it be taken again at the machine's
// next boundary, against the clock as it now reads; a step in every look fails with its own
// words. Neither runs past the deadline, which the steady clock keeps.
TEST_F(ClockTimingTest, AStepDuringAMeasurementTakesItAgain) {
  const struct {
    const char* name;
    std::vector<std::int64_t> stepsUs;  // the first during the search, then one in each look
    bool measured;
  } cases[] = {
      {"forward 5 s", {5 * MicrosPerSecond}, true},
      {"back 1 h", {-3600 * MicrosPerSecond}, true},
      {"forward 2 ms", {2000}, true},
      {"stepped twice", {5 * MicrosPerSecond, -5 * MicrosPerSecond}, true},
      {"stepped in every look",
       {5 * MicrosPerSecond, -5 * MicrosPerSecond, 5 * MicrosPerSecond},
       false},
  };
  for (const auto& c : cases) {
    // The machine's second turns 476.5 ms after the search starts, and then every second.
    offsetUs = 400000 - (clock.steady - SteadyStart) % MicrosPerSecond;
    clock.steps.clear();
    for (std::size_t i = 0; i < c.stepsUs.size(); ++i) {
      const std::int64_t at = i == 0 ? 100000 : static_cast<std::int64_t>(i) * 1000000 + 474500;
      clock.steps.push_back({clock.steady + at, c.stepsUs[i]});
    }
    const std::int64_t began = clock.steady;
    Failure failure;
    const std::optional<OffsetMeasure> m = MeasureOffset(
        link, clock, clock.steady, {clock.steady + OffsetLimitUs, OffsetLimitUs}, failure);
    EXPECT_LE(clock.steady - began, OffsetLimitUs + 1000) << c.name;
    if (!c.measured) {
      EXPECT_FALSE(m) << c.name;
      EXPECT_EQ(failure.kind, "pc-clock-stepped") << c.name;
      EXPECT_EQ(failure.text, "the PC's clock was stepped during each measurement") << c.name;
      continue;
    }
    ASSERT_TRUE(m) << c.name << ": " << failure.text;
    // The machine against the PC's clock as it reads after the steps.
    const double expected =
        static_cast<double>(offsetUs + (Start - SteadyStart) - clock.wallMinusSteady) / 1000.0;
    EXPECT_NEAR(m->offsetMs, expected, m->uncertaintyMs + 0.05) << c.name;
  }
}

TEST_F(ClockTimingTest, SetsAtThePhaseAndMeasuresWhatIsLeft) {
  for (const int phase : {0, 700}) {
    offsetUs = 123456;
    SyncOutcome outcome;
    Failure failure;
    const std::int64_t before = clock.steady;
    ASSERT_TRUE(Sync({phase, std::nullopt, 10}, outcome, failure)) << failure.text;
    EXPECT_TRUE(outcome.set);
    EXPECT_EQ(outcome.sets, 1);
    // Sent at the phase of the next second at least 20 ms ahead, early by half a round trip;
    // the checks at the instant read both clocks, 40 us with this fake.
    const std::int64_t arrivedAt = setAtUs.back();
    EXPECT_GT(arrivedAt - (Start - SteadyStart), before + 20000);
    EXPECT_NEAR(static_cast<double>((arrivedAt + 100 - 40) % MicrosPerSecond), phase * 1000.0, 100);
    ASSERT_TRUE(outcome.residual);
    EXPECT_NEAR(outcome.residual->offsetMs, -phase, 0.3) << phase;
  }
}

// The clocks of each kind of Windows (a wall clock that moves in steps of 15.625 ms or 1 ms,
// sleeps that wake on the 15.625 ms tick): the set arrives as the PC's second begins, and the
// residual is measured as finely as with precise clocks.
TEST_F(ClockTimingTest, EachKindOfWindowsClockSetsAndMeasuresFinely) {
  const struct {
    const char* name;
    std::int64_t grainUs;
    std::int64_t tickUs;
    std::int64_t waitUs;
  } kinds[] = {
      {"precise clock, high-resolution timer", 1, 0, 1000},
      {"precise clock, plain timer", 1, 15625, 0},
      {"15.625 ms clock, plain timer", 15625, 15625, 0},
      {"1 ms clock, high-resolution timer", 1000, 0, 1000},
  };
  for (const auto& kind : kinds) {
    clock.grainUs = kind.grainUs;
    clock.tickUs = kind.tickUs;
    clock.waitUs = kind.waitUs;
    clock.ForgetFineWall();
    for (const std::int64_t offset : {std::int64_t{123456}, std::int64_t{-777777}}) {
      offsetUs = offset;
      SyncOutcome outcome;
      Failure failure;
      ASSERT_TRUE(Sync({0, std::nullopt, 10}, outcome, failure))
          << kind.name << ": " << failure.text;
      EXPECT_EQ(outcome.sets, 1) << kind.name;
      // Within the lead of half a round trip, the readings of the checks (40 us here) and the
      // reading of the coarse clock's step (two readings).
      const std::int64_t miss =
          (setAtUs.back() + MicrosPerSecond / 2) % MicrosPerSecond - MicrosPerSecond / 2;
      EXPECT_LE(std::abs(miss), 150) << kind.name;
      ASSERT_TRUE(outcome.residual) << kind.name;
      EXPECT_NEAR(outcome.residual->offsetMs, 0.0, 0.3) << kind.name;
      EXPECT_LT(outcome.residual->uncertaintyMs, 0.3) << kind.name;
    }
  }
}

// On a PC too busy for the fine reading of a coarse clock (each reading 300 us apart, so no
// step of it is placed), the readings stay up to a grain behind: that is no step of the clock.
TEST_F(ClockTimingTest, ACoarseClockReadCoarselyOnABusyPcIsNoStep) {
  clock.grainUs = 15625;
  clock.tickUs = 15625;
  clock.readUs = 300;
  clock.ForgetFineWall();
  for (const std::int64_t offset : {std::int64_t{123456}, std::int64_t{-777777}}) {
    offsetUs = offset;
    SyncOutcome outcome;
    Failure failure;
    // Within one grain of the clock, as such a PC's clock allows.
    EXPECT_TRUE(Sync({0, std::nullopt, 17}, outcome, failure))
        << failure.kind << ": " << failure.text;
    EXPECT_NE(failure.kind, "pc-clock-stepped");
    ASSERT_TRUE(outcome.residual);
    EXPECT_LT(std::abs(outcome.residual->offsetMs), 16.7);
  }
}

// A step of the wall clock between the plan and the instant: the set follows it, so the
// record sent is the second that begins then on the PC's clock as it now reads.
TEST_F(ClockTimingTest, ASetFollowsAStepBeforeItsInstant) {
  for (const std::int64_t step :
       {std::int64_t{700000}, std::int64_t{-300000}, std::int64_t{3600} * MicrosPerSecond}) {
    sets = 0;
    clock.steps = {{clock.steady + 5000, step}};  // after the probes, before the instant
    SyncOutcome outcome;
    Failure failure;
    ASSERT_TRUE(Sync({0, std::nullopt, 10}, outcome, failure)) << step << ": " << failure.text;
    EXPECT_EQ(sets, 1) << step;
    ASSERT_TRUE(outcome.residual);
    EXPECT_NEAR(outcome.residual->offsetMs, 0.0, 0.3) << step;
  }
}

// The verdict: within the tolerance with its uncertainty, or the machine did not keep the
// time, or the residual could not be measured finely enough; a set that missed is sent once
// more first when the miss could be seen.
TEST_F(ClockTimingTest, TheResidualWithItsUncertaintyMustBeWithinTheTolerance) {
  const struct {
    const char* name;
    double rate;
    std::int64_t replyUs;
    int toleranceMs;
    const char* kind;  // "" for success
    int sets;
  } cases[] = {
      {"on time", 0, 0, 10, "", 1},
      {"2.4 % fast", 0.024, 0, 10, "not-kept", 2},
      {"2.4 % fast, tolerance 30", 0.024, 0, 30, "", 2},
      {"1.5x fast", 0.5, 0, 10, "not-kept", 2},
      {"slow replies", 0, 20000, 10, "imprecise", 1},
      {"499 ms replies", 0, 499000, 10, "imprecise", 1},
      {"499 ms replies, tolerance 5000", 0, 499000, 5000, "", 1},
  };
  for (const auto& c : cases) {
    rate = c.rate;
    replyUs = c.replyUs;
    sets = 0;
    SyncOutcome outcome;
    Failure failure;
    const std::int64_t began = clock.steady;
    const bool ok = Sync({0, std::nullopt, c.toleranceMs}, outcome, failure);
    EXPECT_EQ(ok, *c.kind == '\0') << c.name << ": " << failure.text;
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.text;
    EXPECT_TRUE(outcome.set) << c.name;
    EXPECT_EQ(sets, c.sets) << c.name;
    EXPECT_LE(clock.steady - began, SyncLimitUs) << c.name;
    failure = {};
  }
  rate = 0.024;
  replyUs = 0;
  SyncOutcome outcome;
  Failure failure;
  EXPECT_FALSE(Sync({0, std::nullopt, 10}, outcome, failure));
  EXPECT_TRUE(failure.text.starts_with("the machine did not keep the time: residual +2"))
      << failure.text;
  EXPECT_TRUE(failure.text.ends_with(" ms, beyond the tolerance of 10 ms")) << failure.text;
  rate = 0;
  replyUs = 499000;
  EXPECT_FALSE(Sync({0, std::nullopt, 10}, outcome, failure));
  EXPECT_TRUE(failure.text.starts_with("the residual could not be measured finely enough: "))
      << failure.text;
  EXPECT_TRUE(failure.text.ends_with(" ms, for a tolerance of 10 ms")) << failure.text;
}

// Slow replies, within their 500 ms limit, never take a command past its overall limit.
TEST_F(ClockTimingTest, SlowRepliesStayWithinTheOverallLimits) {
  for (const std::int64_t reply :
       {std::int64_t{100000}, std::int64_t{300000}, std::int64_t{499000}}) {
    replyUs = reply;
    for (const bool ifOff : {false, true}) {
      offsetUs = 250000;
      SyncOutcome outcome;
      Failure failure;
      const std::int64_t began = clock.steady;
      Sync({0, ifOff ? std::optional<int>(5) : std::nullopt, 10}, outcome, failure);
      EXPECT_LE(clock.steady - began, SyncLimitUs + (ifOff ? OffsetLimitUs : 0))
          << reply << " " << ifOff << ": " << failure.text;
    }
    const std::int64_t began = clock.steady;
    Failure failure;
    const Deadline deadline{clock.steady + OffsetLimitUs, OffsetLimitUs};
    MeasureOffset(link, clock, clock.steady, deadline, failure);
    EXPECT_LE(clock.steady - began, OffsetLimitUs) << reply << ": " << failure.text;
  }
  // A deadline that has come fails the machine in its own words.
  replyUs = 0;
  rate = 0;
  // The machine's second began 0.1 s ago.
  offsetUs = 100000 - (clock.steady + (Start - SteadyStart)) % MicrosPerSecond;
  Failure failure;
  EXPECT_FALSE(MeasureOffset(link, clock, clock.steady, {clock.steady + 500000, 500000}, failure));
  EXPECT_EQ(failure.kind, "time-limit");
  EXPECT_EQ(failure.text, "the machine's work did not finish within its limit of 0.5 s");
}

TEST_F(ClockTimingTest, IfOffLeavesAMachineWithinTheLimit) {
  offsetUs = 4000;
  SyncOutcome outcome;
  Failure failure;
  ASSERT_TRUE(Sync({0, 5, 10}, outcome, failure));
  EXPECT_FALSE(outcome.set);
  EXPECT_EQ(sets, 0);
  ASSERT_TRUE(outcome.before);
  EXPECT_NEAR(outcome.before->offsetMs, 4.0, 0.3);
  ASSERT_TRUE(Sync({0, 3, 10}, outcome, failure));
  EXPECT_TRUE(outcome.set);
  EXPECT_EQ(sets, 1);
}

}  // namespace
}  // namespace kiv::cli
