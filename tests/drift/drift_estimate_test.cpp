// The drift estimator against synthetic machines whose true rate is known.
#include "drift/drift_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kiv::drift {
namespace {

TEST(StudentTTest, MatchesTheTables) {
  const struct {
    double dof, quantile;
  } rows[] = {{1, 12.706}, {2, 4.303}, {5, 2.571}, {10, 2.228}, {30, 2.042}, {1000, 1.962}};
  for (const auto& row : rows) EXPECT_NEAR(StudentT95(row.dof), row.quantile, 0.001) << row.dof;
  EXPECT_NEAR(StudentTUpper(0.005, 20), 2.845, 0.001);
}

// A machine: samples every step seconds with the bracket's error, sets as given.
struct Machine {
  double ratePpm = 0;
  std::vector<DriftSample> samples;
  std::vector<std::int64_t> sets;  // when its clock was set
};

// One synthetic case: 5 to 64 samples over a minute to 30 days, brackets of 50 to 500 us,
// errors uniform within them, a set after a tenth of the samples (the offset then starts
// again near 0) unless withSets is false. Same seed, same noise.
Machine MakeCase(std::uint32_t seed, bool withSets, bool noisy = true) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  Machine m;
  m.ratePpm = -300 + 600 * unit(random);
  const int n = 5 + static_cast<int>(unit(random) * 60);
  const double span = 60 * std::pow(43200.0, unit(random));  // 1 min to 30 days
  double intercept = (unit(random) - 0.5) * 1e6;
  std::int64_t t = 1'798'000'000'000'000;
  const std::int64_t start = t;
  for (int i = 0; i < n; ++i) {
    const double u = 50 + 450 * unit(random);
    const double error = (2 * unit(random) - 1) * u * (noisy ? 1 : 0);
    const double trueOffset = intercept + m.ratePpm * static_cast<double>(t - start) / 1e6;
    const bool set = unit(random) < 0.1 && i + 1 < n;
    const double fresh = (unit(random) - 0.5) * 2000;
    m.samples.push_back({t, trueOffset + error, u, false});
    if (withSets && set) {
      intercept = fresh - m.ratePpm * static_cast<double>(t - start) / 1e6;
      m.sets.push_back(t + 1);
    }
    t += static_cast<std::int64_t>(span / (n - 1) * (0.5 + unit(random)) * 1e6);
  }
  return m;
}

TEST(DriftEstimateTest, NinetyFivePercentIntervalsCoverTheTruthOnAThousandCases) {
  int covered = 0;
  int known = 0;
  int aged = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    const Machine m = MakeCase(seed, true);
    const DriftEstimate e = EstimateDrift(m.samples, m.sets);
    if (!e.known) continue;
    ++known;
    aged += e.agedOut > 0;
    if (std::abs(e.ratePpm - m.ratePpm) <= e.rateUncertaintyPpm) ++covered;
  }
  const double share = static_cast<double>(covered) / known;
  std::printf(
      "95 %% intervals cover the true rate in %d of %d cases (%.1f %%); the runs test "
      "shortened %d\n",
      covered, known, 100 * share, aged);
  EXPECT_GE(known, 990);
  EXPECT_GE(share, 0.93);
  EXPECT_LE(share, 0.97);
}

TEST(DriftEstimateTest, SetsBetweenSamplesDoNotMoveTheRateBeyondItsUncertainty) {
  int within = 0;
  int compared = 0;
  double worst = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    const DriftEstimate without = EstimateDrift(MakeCase(seed, false).samples);
    const Machine m = MakeCase(seed, true);
    const DriftEstimate with = EstimateDrift(m.samples, m.sets);
    if (!without.known || !with.known) continue;
    ++compared;
    const double moved = std::abs(with.ratePpm - without.ratePpm) / with.rateUncertaintyPpm;
    worst = std::max(worst, moved);
    if (moved <= 1) ++within;
  }
  std::printf("sets moved the rate within its uncertainty in %d of %d cases (worst %.2f of it)\n",
              within, compared, worst);
  // What a set takes away is the samples' link across it; with noise the rate moves by what
  // that link held, within the 95 % interval about as often as that interval says.
  EXPECT_GE(within, compared * 95 / 100);
  EXPECT_LE(worst, 2);
  // Without noise a set moves nothing at all: the jump goes into the new intercept.
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    const Machine m = MakeCase(seed, true, false);
    const DriftEstimate exact = EstimateDrift(m.samples, m.sets);
    if (!exact.known) continue;
    EXPECT_NEAR(exact.ratePpm, MakeCase(seed, true, false).ratePpm, 1e-6) << seed;
  }
}

TEST(DriftEstimateTest, UnrecordedSetsAreFoundAndTheRateStandsOnAThousandCases) {
  int sets = 0, found = 0, wrong = 0, within = 0, compared = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    const Machine m = MakeCase(seed, true);
    const DriftEstimate told = EstimateDrift(m.samples, m.sets);
    const DriftEstimate untold = EstimateDrift(m.samples);
    sets += static_cast<int>(m.sets.size());
    for (const UnrecordedSet& u : untold.unrecordedSets) {
      const bool there = std::any_of(m.sets.begin(), m.sets.end(), [&](std::int64_t t) {
        return t > u.afterUs && t <= u.beforeUs;
      });
      ++(there ? found : wrong);
    }
    if (!told.known || !untold.known) continue;
    ++compared;
    if (std::abs(untold.ratePpm - told.ratePpm) <= told.rateUncertaintyPpm) ++within;
  }
  std::printf(
      "of %d sets not told, %d found, %d found where there was none; the rate within the "
      "told estimate's uncertainty in %d of %d cases\n",
      sets, found, wrong, within, compared);
  // The sets that stay hidden are the jumps the noise covers (these start within 1 ms).
  EXPECT_GE(found, sets * 93 / 100);
  EXPECT_LE(wrong, 20);
  EXPECT_GE(within, compared * 97 / 100);
}

// Ten samples 15 s apart at 50 ppm, errors within +/-100 us of 250 us brackets, and what
// happened to the machine's clock between them.
struct Jump {
  int before;     // the sample it comes before
  double byUs;    // how the offset moved
  bool recorded;  // the state was told
};

struct JumpCase {
  const char* what;
  int samples;
  std::vector<Jump> jumps;
  int found;  // unrecorded sets found
  bool rateKnown;
  bool predictedNear;  // the prediction follows the offset after the last jump
};

constexpr double Years25Us = -25 * 365.25 * 86400e6;

TEST(DriftEstimateTest, JumpsThatNobodyRecordedStartAStretchAndNeverBecomeARate) {
  const JumpCase rows[] = {
      {"an unrecorded sync from 300 ms", 10, {{5, -300'000, false}}, 1, true, true},
      {"an unrecorded sync from 3 ms", 10, {{5, -3'000, false}}, 1, true, true},
      {"an unrecorded reset", 10, {{5, Years25Us, false}}, 1, true, true},
      {"an unrecorded reset before the last sample", 10, {{9, Years25Us, false}}, 1, true, true},
      {"an unrecorded reset after the first", 10, {{1, Years25Us, false}}, 1, true, true},
      {"a recorded reset", 10, {{5, Years25Us, true}}, 0, true, true},
      {"a recorded sync and an unrecorded reset",
       12,
       {{4, -200'000, true}, {8, Years25Us, false}},
       1,
       true,
       true},
      {"hourly syncs by another program",
       16,
       {{3, -150'000, false}, {7, -150'000, false}, {11, -150'000, false}, {14, -150'000, false}},
       4,
       true,
       true},
      {"two samples across an unrecorded reset", 2, {{1, Years25Us, false}}, 1, false, false},
  };
  for (const JumpCase& row : rows) {
    std::vector<DriftSample> samples;
    std::vector<std::int64_t> setTimes;
    double level = 250'000;
    std::size_t next = 0;
    for (int i = 0; i < row.samples; ++i) {
      const std::int64_t t = 1'798'000'000'000'000 + i * 15'000'000LL;
      for (; next < row.jumps.size() && row.jumps[next].before == i; ++next) {
        level += row.jumps[next].byUs;
        if (row.jumps[next].recorded) setTimes.push_back(t - 7'000'000);
      }
      const double error = ((i * 7919) % 21 - 10) * 10.0;
      samples.push_back({t, level + 50.0 * 15 * i + error, 250, false});
    }
    const DriftEstimate e = EstimateDrift(samples, setTimes);
    EXPECT_EQ(static_cast<int>(e.unrecordedSets.size()), row.found) << row.what;
    EXPECT_EQ(e.known, row.rateKnown) << row.what;
    if (e.known) EXPECT_NEAR(e.ratePpm, 50, 2) << row.what;
    const auto now = e.PredictAt(samples.back().pcUs);
    EXPECT_EQ(now.has_value(), row.predictedNear) << row.what;
    if (now) EXPECT_NEAR(now->offsetUs, samples.back().offsetUs, 300) << row.what;
    // Each found where it happened, with its size.
    std::size_t k = 0;
    for (const Jump& jump : row.jumps) {
      if (jump.recorded || k >= e.unrecordedSets.size()) continue;
      const UnrecordedSet& u = e.unrecordedSets[k++];
      EXPECT_EQ(u.beforeUs, samples[static_cast<std::size_t>(jump.before)].pcUs) << row.what;
      if (u.jumpUs) EXPECT_NEAR(*u.jumpUs, jump.byUs, 500) << row.what;
    }
  }
}

TEST(DriftEstimateTest, AFarSampleIsLeftOutAndTheRateStands) {
  std::vector<DriftSample> samples;
  for (int i = 0; i < 30; ++i)
    samples.push_back(
        {static_cast<std::int64_t>(i) * 60'000'000, 1000 + 50.0 * i + (i % 3) * 20.0, 100, false});
  samples[17].offsetUs += 40'000;  // a stall of the PC while reading
  const DriftEstimate e = EstimateDrift(samples);
  ASSERT_TRUE(e.known);
  EXPECT_EQ(e.outliers, 1);
  EXPECT_TRUE(e.unrecordedSets.empty()) << "one far sample is no set";
  EXPECT_EQ(e.samples, 29);
  EXPECT_NEAR(e.ratePpm, 50.0 / 60, e.rateUncertaintyPpm);
  EXPECT_LT(e.rateUncertaintyPpm, 0.1);
}

TEST(DriftEstimateTest, ARateThatMovedKeepsTheRecentSamples) {
  // The crystal went from 0 to 20 ppm over 30 days (a warming room): the offset bends.
  std::vector<DriftSample> samples;
  const double span = 30 * 86400.0;
  for (int i = 0; i < 64; ++i) {
    const double t = span * i / 63;
    const double offset = 20.0 * t * t / (2 * span) + ((i * 7919) % 13 - 6) * 3.0;
    samples.push_back({static_cast<std::int64_t>(t * 1e6), offset, 50, false});
  }
  const DriftEstimate e = EstimateDrift(samples);
  ASSERT_TRUE(e.known);
  EXPECT_GT(e.agedOut, 0);
  EXPECT_GE(e.samples, 16);
  // A line through all of it would give the average, 10 ppm.
  EXPECT_GT(e.ratePpm, 16);
  // On a straight line the runs test leaves everything in.
  for (DriftSample& s : samples) s.offsetUs = 5.0 * s.pcUs / 1e6 + (s.pcUs / 1'000'000 % 7 - 3);
  EXPECT_EQ(EstimateDrift(samples).agedOut, 0);
}

TEST(DriftEstimateTest, KnowsNothingFromTooLittle) {
  EXPECT_FALSE(EstimateDrift({}).known);
  const std::vector<DriftSample> one{{1'000'000, 50, 100, false}};
  EXPECT_FALSE(EstimateDrift(one).known);
  EXPECT_FALSE(EstimateDrift(one).PredictAt(2'000'000));
  // Two samples, each alone in its stretch: a set came between them.
  const std::vector<DriftSample> split{{0, 50, 100, false}, {60'000'000, 0, 100, false}};
  const std::int64_t between[] = {1};
  EXPECT_FALSE(EstimateDrift(split, between).known);
}

TEST(DriftEstimateTest, PredictsFromTheLastStretchAndTellsWhenItPassesTheLimit) {
  // 100 ppm: 6 ms a minute... 100 us a second. Offsets 0, 1, 2 ms at 0, 10, 20 s; then a
  // set, and 0.5 ms at 30 s.
  const std::vector<DriftSample> samples{{0, 0, 10, false},
                                         {10'000'000, 1000, 10, false},
                                         {20'000'000, 2000, 10, true},
                                         {30'000'000, 500, 10, false}};
  const std::vector<std::int64_t> sets{25'000'000};
  const DriftEstimate e = EstimateDrift(samples, sets);
  ASSERT_TRUE(e.known);
  EXPECT_NEAR(e.ratePpm, 100, 1e-6);
  EXPECT_EQ(e.unsyncedSamples, 1);
  const auto at40 = e.PredictAt(40'000'000);
  ASSERT_TRUE(at40);
  EXPECT_NEAR(at40->offsetUs, 1500, 1e-6);
  // 10 ms is reached 95 s after the 30 s sample.
  const auto passes = e.PassesAt(10'000, 30'000'000);
  ASSERT_TRUE(passes);
  EXPECT_NEAR(static_cast<double>(*passes), 125'000'000, 1);
  EXPECT_EQ(e.PassesAt(1000, 30'000'000 + 6'000'000), 36'000'000) << "already beyond";
  // After a set with no sample since, nothing is predicted.
  const std::vector<std::int64_t> setSince{25'000'000, 35'000'000};
  EXPECT_FALSE(EstimateDrift(samples, setSince).PredictAt(40'000'000));
  // A slow clock passes the negative limit.
  std::vector<DriftSample> slow = samples;
  for (DriftSample& s : slow) s.offsetUs = -s.offsetUs;
  EXPECT_NEAR(static_cast<double>(*EstimateDrift(slow, sets).PassesAt(10'000, 30'000'000)),
              125'000'000, 1);
}

}  // namespace
}  // namespace kiv::drift
