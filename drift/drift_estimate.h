// How fast a machine's clock runs against the PC's, from the offsets measured over time.
//
// The model: offset = a[k] + rate * (t - t0), one common rate and an intercept a[k] of its
// own for each stretch between two sets, so that a set keeps what was learnt of the crystal.
// Weighted least squares, each sample weighted by its bracket (the boundary lies within
// +/- u, read as uniform: a standard deviation of u / sqrt(3)), with the scale of the errors
// estimated from the residuals against a prior of that bracket.
//
// The sets are those recorded and those found: a jump of the offset that the stretch's rate
// and scatter cannot explain (at 1 %, Bonferroni-corrected over the places it could be, or by
// eight standard deviations against the neighbouring samples' rate) is a set that nobody
// recorded (another program, another user's state), and starts a stretch of its own; a jump
// never turns into a rate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kiv::drift {

struct DriftSample {
  std::int64_t pcUs = 0;     // the PC's time (UTC microseconds) of the machine's boundary
  double offsetUs = 0;       // the machine's clock minus the PC's
  double uncertaintyUs = 0;  // the boundary lies within offset +/- this
  bool pcUnsynced = false;   // the PC's own clock was not synchronised when it was taken
};

// A set that the samples show and no record told of: the offset jumped between two samples.
struct UnrecordedSet {
  std::int64_t afterUs = 0;      // the last sample before the jump
  std::int64_t beforeUs = 0;     // the first sample after it
  std::optional<double> jumpUs;  // how far the offset jumped, when both sides are still fitted
};

// Two samples of one stretch that say more than this are a set, not a crystal: with no third
// sample nothing else can tell.
inline constexpr double PlausibleRatePpm = 1000;

struct DriftEstimate {
  bool known = false;  // false: no stretch holds two samples apart in time
  double ratePpm = 0;  // the machine gains this many microseconds per second
  double rateStandardErrorPpm = 0;
  double rateUncertaintyPpm = 0;  // the 95 % interval's half-width
  int samples = 0;                // used in the fit
  int outliers = 0;               // left out by the outlier test
  int agedOut = 0;                // the oldest, left out by the runs test
  int unsyncedSamples = 0;        // of the samples used, taken while the PC was unsynced
  std::vector<UnrecordedSet> unrecordedSets;  // oldest first
  std::int64_t firstUs = 0;                   // the span of the samples used
  std::int64_t lastUs = 0;
  // The current stretch: its intercept at referenceUs, known when it holds a sample.
  bool currentKnown = false;
  std::int64_t referenceUs = 0;
  double currentOffsetUs = 0;
  double varCurrent = 0;  // the intercept's variance, its covariance with the rate (us/s),
  double covCurrentRate = 0;
  double varRate = 0;   // the rate's variance, in (us/s)^2
  double quantile = 0;  // the Student t quantile of the 95 % intervals

  // The offset the fit predicts at a PC time, with its 95 % half-width; nullopt when the
  // current stretch holds no sample.
  struct Prediction {
    double offsetUs = 0;
    double uncertaintyUs = 0;
  };
  std::optional<Prediction> PredictAt(std::int64_t pcUs) const;
  // When the predicted offset passes +/- limitUs, at or after fromUs; fromUs itself when it
  // already has, nullopt when it never will (no rate, a rate of 0, or no current stretch).
  std::optional<std::int64_t> PassesAt(double limitUs, std::int64_t fromUs) const;
};

// samples oldest first; setTimes: when the clock was set, oldest first (a sample at or after a
// set's time belongs to the stretch it starts).
//
// First the gross jumps: a step between neighbouring samples of a stretch beyond 8 standard
// deviations against the median rate of the nearest other steps, worst first. Then one step at
// a time, the larger of two: the outlier test leaves out a sample whose externally studentised
// residual lies beyond the Bonferroni-corrected 99 % quantile of Student's t (at most a quarter
// of the samples); the jump test parts a stretch where that takes away more than the same
// quantile over the places allows. A lone last sample that either would take goes to a stretch of its
// own: it may be the first after a set. Then the runs test: while the residuals' signs form
// fewer runs than chance would at 0.1 % and 16 samples or more remain, the oldest quarter goes.
DriftEstimate EstimateDrift(std::span<const DriftSample> samples,
                            std::span<const std::int64_t> setTimes = {});

// The two-sided 95 % quantile of Student's t with dof degrees of freedom (dof >= 1), and
// the upper quantile for a one-sided tail probability p.
double StudentT95(double dof);
double StudentTUpper(double p, double dof);

}  // namespace kiv::drift
