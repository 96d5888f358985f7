// A wall clock that moves in steps (Windows 7's 15.625 ms, a 1 ms clock) read finely through its
// steps, and the set's checks that allow the grains. The fake reader's steady clock moves a few
// microseconds with each reading; its wall clock is the true time, stepped or slewed as a test
// says, and then cut to the grain.
#include "timing/clock_grains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "timing/clock_set_timing.h"

namespace kiv {
namespace {

constexpr std::int64_t Second = 1000000;
constexpr std::int64_t WallAtZero = 1721390400 * Second + 123457;  // not on a grain

class CoarseReader final : public PcClockReader {
 public:
  CoarseReader(std::int64_t grainUs, std::int64_t readUs) : grain(grainUs), readCost(readUs) {}
  PcInstant ReadNow() override {
    ++reads;
    steady += readCost;
    return {Cut(TrueWall()), steady};
  }
  std::int64_t TrueWall() const {
    return WallAtZero + steady + stepUs + static_cast<std::int64_t>(slewPpm * steady / 1e6);
  }
  std::int64_t Cut(std::int64_t us) const { return frozen ? frozenAt : us - us % grain; }

  std::int64_t grain;
  std::int64_t readCost;
  std::int64_t steady = 5 * Second;
  std::int64_t stepUs = 0;
  double slewPpm = 0;
  bool frozen = false;
  std::int64_t frozenAt = WallAtZero;
  int reads = 0;
};

TEST(ClockGrainsTest, TheWallClocksStepIsMeasured) {
  const struct {
    std::int64_t grain;
    std::int64_t expected;
  } cases[] = {{1, 1}, {1000, 1000}, {15625, 15625}, {15600, 15600}};
  for (const auto& c : cases) {
    CoarseReader reader(c.grain, 1);
    EXPECT_EQ(MeasureWallGrainUs(reader, 50000), c.expected) << c.grain;
    // Two steps at most: within two grains.
    EXPECT_LE(reader.steady - 5 * Second, 2 * c.grain + 2) << c.grain;
  }
  CoarseReader stuck(15625, 1);
  stuck.frozen = true;
  EXPECT_EQ(MeasureWallGrainUs(stuck, 50000), 0);
  EXPECT_LE(stuck.steady - 5 * Second, 50002) << "it gives up at its limit";
}

// At every phase of the grain, the fine reading is the true wall time to within the readings'
// cost; the first one waits for a step (a grain at most), later ones read once.
TEST(ClockGrainsTest, ACoarseWallClockIsReadFinely) {
  for (const std::int64_t grain : {std::int64_t{1000}, std::int64_t{15625}, std::int64_t{15600}}) {
    for (std::int64_t phase = 0; phase < grain; phase += grain / 7) {
      const std::string name =
          "grain " + std::to_string(grain) + ", phase " + std::to_string(phase);
      CoarseReader reader(grain, 3);
      reader.steady += phase;
      FineWall wall;
      const std::int64_t from = reader.steady;
      const PcInstant first = wall.Now(reader, grain);
      EXPECT_LE(reader.steady - from, grain + 6) << name;
      EXPECT_NEAR(first.wallUs, reader.TrueWall(), 6) << name;
      for (int i = 0; i < 40; ++i) {
        reader.steady += 12345;  // all within FineWallKeepUs
        const int reads = reader.reads;
        const PcInstant later = wall.Now(reader, grain);
        EXPECT_EQ(reader.reads, reads + 1) << name;
        EXPECT_NEAR(later.wallUs, reader.TrueWall(), 6) << name;
        EXPECT_EQ(later.steadyUs, reader.steady) << name;
      }
    }
  }
}

// A step of the wall clock leaves the band a coarse reading allows: the next reading looks for
// a step afresh and carries the step; a slew either way is followed within the slack.
TEST(ClockGrainsTest, StepsAndSlewsOfACoarseClockAreFollowed) {
  for (const std::int64_t step : {std::int64_t{50000}, std::int64_t{-50000}}) {
    CoarseReader reader(15625, 3);
    FineWall wall;
    wall.Now(reader, 15625);
    reader.stepUs = step;
    reader.steady += 100000;
    const PcInstant after = wall.Now(reader, 15625);
    EXPECT_NEAR(after.wallUs, reader.TrueWall(), 6) << step;
  }
  for (const double ppm : {500.0, -500.0}) {
    CoarseReader slewing(15625, 3);
    slewing.slewPpm = ppm;
    FineWall wall;
    for (int i = 0; i < 100; ++i) {
      slewing.steady += 100000;
      const PcInstant now = wall.Now(slewing, 15625);
      // Looked for afresh after FineWallKeepUs, which these readings pass by up to 100 ms.
      const double drift = std::abs(ppm) * (FineWallKeepUs + 100000) / 1e6;
      EXPECT_NEAR(now.wallUs, slewing.TrueWall(), drift + 6) << ppm << " ppm, " << i;
    }
  }
  // A wall clock that does not move: its reading, within two grains, not a wait for ever.
  CoarseReader stuck(15625, 3);
  stuck.frozen = true;
  const std::int64_t from = stuck.steady;
  EXPECT_EQ(FineWall().Now(stuck, 15625).wallUs, stuck.frozenAt);
  EXPECT_LE(stuck.steady - from, 2 * 15625 + FineWallEdgeUs + 6);
}

TEST(ClockGrainsTest, AFineWallClockIsReadOnce) {
  for (const std::int64_t grain : {std::int64_t{1}, FineWallGrainUs}) {
    CoarseReader reader(grain, 3);
    FineWall wall;
    const PcInstant now = wall.Now(reader, grain);
    EXPECT_EQ(reader.reads, 1) << grain;
    EXPECT_EQ(now.wallUs, reader.Cut(reader.TrueWall())) << grain;
  }
}

// A coarse reading lags the fine one by up to its grain: no step; beyond the limit and a grain
// it is one. A wait's grain moves the wake-up earlier by as much.
TEST(ClockGrainsTest, TheSetsChecksAllowTheGrains) {
  const PcInstant planned{WallAtZero, 5 * Second};
  const struct {
    std::int64_t lagUs;  // of the later reading's wall clock
    std::int64_t grainUs;
    bool stepped;
  } cases[] = {
      {15624, 15625, false},
      {15625 + WallStepLimitUs, 15625, false},
      {15626 + WallStepLimitUs, 15625, true},
      {-WallStepLimitUs - 15626, 15625, true},
      {1500, 1, true},
      {999, 1, false},
  };
  for (const auto& c : cases) {
    const PcInstant later{planned.wallUs + 300000 - c.lagUs, planned.steadyUs + 300000};
    EXPECT_EQ(WallStepped(planned, later, c.grainUs), c.stepped) << c.lagUs << " " << c.grainUs;
  }
  struct Utc final : ClockSource {
    std::time_t Time() override { return 0; }
    bool LocalTime(std::time_t t, std::tm& local) override { return gmtime_r(&t, &local); }
  } utc;
  for (const std::int64_t waitGrain : {std::int64_t{0}, std::int64_t{15625}}) {
    ClockSet set;
    set.UseGrains({15625, waitGrain});
    // 970 ms into a second: too close to the next one once the wait's grain is counted.
    const PcInstant now{1721390400 * Second + 970000, 5 * Second};
    ASSERT_EQ(set.Plan(now, 0, utc, "key"), ClockSet::Planned::Ready);
    EXPECT_EQ(set.Second(), 1721390401 + (waitGrain > 0 ? 1 : 0)) << waitGrain;
    EXPECT_EQ(set.WakeAtSteadyUs(), set.SendAtSteadyUs() - SetWakeLeadUs - waitGrain);
    // Woken on a plain timer's tick, up to its grain late: still on time.
    const std::int64_t woke = set.WakeAtSteadyUs() + waitGrain;
    const PcInstant coarse{now.wallUs + (woke - now.steadyUs) - 15000, woke};
    EXPECT_EQ(set.CheckAt(coarse), ClockSet::Check::OnTime) << waitGrain;
  }
}

}  // namespace
}  // namespace kiv
