// The boundary search and the set's timing on a scripted machine and a PC clock that moves
// only as it is read, so that the arithmetic (the sign, the bracket, the instant) shows.
#include "cli/clock_timing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "protocol/sealed_payload.h"
#include "simulator/civil_time.h"
#include "tests/support/scripted_port.h"

namespace kiv::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t Start = 1721377800123456;  // 2024-07-19 08:30:00.123456 UTC

// Each reading of the clock takes 20 us; sleeps jump ahead. Local time is UTC.
class SteppingClock final : public PcClock {
 public:
  std::int64_t NowUs() override { return now += 20; }
  void SleepUntilUs(std::int64_t time) override { now = std::max(now, time); }
  std::int64_t LocalUs(std::int64_t time) override { return time; }
  std::int64_t now = Start;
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
    // The machine: its clock runs offsetUs ahead of the PC's, and a set starts its second
    // when it arrives (here: at the PC time of the write).
    port.responder = [this](const test::ScriptedPort::Request& r) {
      const int command = test::ScriptedPort::CommandOf(r);
      const std::uint32_t sequence = test::ScriptedPort::SequenceOf(r);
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
        setAtUs.push_back(clock.now);
        offsetUs = second * MicrosPerSecond - clock.now;  // its new second starts now
        return test::ReplyFrame(sequence, SetRTCDirect, {0, 0, 0, 0});
      }
      ClockRecord record =
          RecordFromCivilSeconds(FloorDiv(clock.now + offsetUs, MicrosPerSecond), 0);
      if (reading) reading(record);
      return test::ReplyFrame(sequence, ReadRTC, {record.Bytes(), record.Bytes() + 9});
    };
  }

  test::ScriptedPort port;
  Link link{port};
  SteppingClock clock;
  UtcClock localTime;
  std::int64_t offsetUs = 0;
  std::function<void(ClockRecord&)> reading;  // spoils a reading when set
  int sets = 0;
  std::vector<std::int64_t> setAtUs;
};

TEST_F(ClockTimingTest, MeasuresTheOffsetWithItsSignAndBracket) {
  for (const std::int64_t offset : std::initializer_list<std::int64_t>{
           250500, -700000, 3 * MicrosPerSecond + 1, -86400000000 / 3}) {
    offsetUs = offset;
    Failure failure;
    const std::optional<OffsetMeasure> m = MeasureOffset(link, clock, clock.now, failure);
    ASSERT_TRUE(m) << failure.text;
    EXPECT_NEAR(m->offsetMs, offset / 1000.0, m->uncertaintyMs) << offset;
    // Readings 250 us apart, each 40 us long: the bracket is under 0.2 ms each side.
    EXPECT_LT(m->uncertaintyMs, 0.2) << offset;
    EXPECT_GT(m->uncertaintyMs, 0.0) << offset;
  }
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
    EXPECT_FALSE(MeasureOffset(link, clock, clock.now, failure)) << c.name;
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.text;
  }
  reading = nullptr;
  port.responder = nullptr;  // silent
  Failure failure;
  EXPECT_FALSE(MeasureOffset(link, clock, clock.now, failure));
  EXPECT_EQ(failure.kind, "no-answer");
}

TEST_F(ClockTimingTest, SetsAtThePhaseAndMeasuresWhatIsLeft) {
  for (const int phase : {0, 700}) {
    offsetUs = 123456;
    SyncOutcome outcome;
    Failure failure;
    const std::int64_t before = clock.now;
    ASSERT_TRUE(SyncClock(link, clock, localTime, "key", {phase, std::nullopt}, outcome, failure))
        << failure.text;
    EXPECT_TRUE(outcome.set);
    EXPECT_EQ(outcome.sets, 1);
    // Sent at the phase of the next second at least 20 ms ahead, early by half a round trip.
    const std::int64_t sentAt = setAtUs.back();
    EXPECT_GT(sentAt, before + 20000);
    EXPECT_NEAR(static_cast<double>((sentAt + 100) % MicrosPerSecond), phase * 1000.0, 100);
    ASSERT_TRUE(outcome.residual);
    EXPECT_NEAR(outcome.residual->offsetMs, -phase, 0.3) << phase;
  }
}

TEST_F(ClockTimingTest, IfOffLeavesAMachineWithinTheLimit) {
  offsetUs = 4000;
  SyncOutcome outcome;
  Failure failure;
  ASSERT_TRUE(SyncClock(link, clock, localTime, "key", {0, 5}, outcome, failure));
  EXPECT_FALSE(outcome.set);
  EXPECT_EQ(sets, 0);
  ASSERT_TRUE(outcome.before);
  EXPECT_NEAR(outcome.before->offsetMs, 4.0, 0.3);
  ASSERT_TRUE(SyncClock(link, clock, localTime, "key", {0, 3}, outcome, failure));
  EXPECT_TRUE(outcome.set);
  EXPECT_EQ(sets, 1);
}

}  // namespace
}  // namespace kiv::cli
