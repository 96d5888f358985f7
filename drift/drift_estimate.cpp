#include "drift/drift_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace kiv::drift {

namespace {

constexpr double MicrosPerSecond = 1e6;
// The weight of the brackets' own word on the errors' scale, in samples: with few samples
// the bracket decides, with many the residuals do.
constexpr double PriorSamples = 4;
// No bracket is taken as tighter than this.
constexpr double UncertaintyFloorUs = 1;
constexpr double OutlierAlpha = 0.01;
// A jump is told from noise at this level, Bonferroni-corrected over the places it could be:
// about five times the uncertainty for ten samples.
constexpr double JumpAlpha = 0.01;
// Before it, the gross jumps: a step between two neighbouring samples beyond this many standard
// deviations of the two and of the rate their neighbours show, plus what a rate that wanders by
// this much over the gap could do. Each such jump would hide the others from the jump test,
// whose scale of the errors comes from the residuals.
constexpr double GrossJumpSigmas = 8;
constexpr double RateWanderPpm = 1;
// The neighbouring steps that tell the local rate: at most 4, at least 3.
constexpr std::size_t NeighbourSteps = 4;
constexpr std::size_t NeighbourStepsMin = 3;
// The jump test looks only where a step stands out of its neighbours' rate by this much: what
// it finds must be a step of the offset, not a bend of the rate.
constexpr double JumpShapeSigmas = 2;
// The runs test (as chrony uses it): fewer runs of one sign among the residuals than chance
// gives at this z (0.1 %, one-sided) mean the rate itself moved (temperature, ageing).
constexpr double RunsZ = 3.09;
constexpr int RunsSamplesMin = 16;
// The fit holds at most this many samples (the state keeps 64).
constexpr std::size_t SamplesMax = 256;

// The regularised incomplete beta function I_x(a, b), by its continued fraction.
double BetaFraction(double a, double b, double x) {
  constexpr double Tiny = 1e-300;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::abs(d) < Tiny) d = Tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + aa * d;
    if (std::abs(d) < Tiny) d = Tiny;
    c = 1 + aa / c;
    if (std::abs(c) < Tiny) c = Tiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + aa * d;
    if (std::abs(d) < Tiny) d = Tiny;
    c = 1 + aa / c;
    if (std::abs(c) < Tiny) c = Tiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::abs(step - 1) < 1e-14) break;
  }
  return h;
}

double IncompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
  return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

struct Stretch {
  double s = 0, sx = 0, sy = 0;  // sums of w, w x, w y
  double MeanX() const { return sx / s; }
  double MeanY() const { return sy / s; }
};

struct Fit {
  bool known = false;
  double rate = 0;  // us per s
  double d = 0;     // sum of w (x - mean x of its stretch)^2
  double chi2 = 0;
  double dof = 0;  // degrees of freedom of the residuals, without the prior
  std::array<Stretch, SamplesMax> stretches{};
  int stretchCount = 0;
};

struct Point {
  double x = 0;  // seconds from the reference
  double y = 0;
  double w = 0;
  int stretch = 0;
  bool used = true;
  bool starts = false;    // the first of a stretch: a set came before it
  bool recorded = false;  // that set was recorded (else the jump test found it)
};

// Stretch numbers from the points' starts, in time order.
void Number(std::span<Point> points) {
  int stretch = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i].starts) ++stretch;
    points[i].stretch = stretch;
  }
}

Fit Solve(std::span<const Point> points) {
  Fit fit;
  int n = 0;
  for (const Point& p : points) {
    if (!p.used) continue;
    Stretch& k = fit.stretches[static_cast<std::size_t>(p.stretch)];
    if (k.s == 0) ++fit.stretchCount;
    k.s += p.w;
    k.sx += p.w * p.x;
    k.sy += p.w * p.y;
    ++n;
  }
  double num = 0;
  for (const Point& p : points) {
    if (!p.used) continue;
    const Stretch& k = fit.stretches[static_cast<std::size_t>(p.stretch)];
    const double dx = p.x - k.MeanX();
    num += p.w * dx * (p.y - k.MeanY());
    fit.d += p.w * dx * dx;
  }
  // Below this the times do not tell a rate: samples within microseconds of each other.
  double weightSum = 0;
  for (const Point& p : points)
    if (p.used) weightSum += p.w;
  if (fit.d <= weightSum * 1e-12) return fit;
  fit.known = true;
  fit.rate = num / fit.d;
  for (const Point& p : points) {
    if (!p.used) continue;
    const Stretch& k = fit.stretches[static_cast<std::size_t>(p.stretch)];
    const double e = p.y - (k.MeanY() + fit.rate * (p.x - k.MeanX()));
    fit.chi2 += p.w * e * e;
  }
  fit.dof = n - fit.stretchCount - 1;
  return fit;
}

double Residual(const Fit& fit, const Point& p) {
  const Stretch& k = fit.stretches[static_cast<std::size_t>(p.stretch)];
  return p.y - (k.MeanY() + fit.rate * (p.x - k.MeanX()));
}

double Leverage(const Fit& fit, const Point& p) {
  const Stretch& k = fit.stretches[static_cast<std::size_t>(p.stretch)];
  const double dx = p.x - k.MeanX();
  return p.w * (1 / k.s + dx * dx / fit.d);
}

}  // namespace

double StudentTUpper(double p, double dof) {
  // P(T > t) = I_x(dof / 2, 1 / 2) / 2 with x = dof / (dof + t^2), rising with x.
  double low = 0;
  double high = 1;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    if (IncompleteBeta(dof / 2, 0.5, mid) / 2 < p)
      low = mid;
    else
      high = mid;
  }
  const double x = (low + high) / 2;
  return std::sqrt(dof * (1 - x) / x);
}

double StudentT95(double dof) {
  return StudentTUpper(0.025, dof);
}

namespace {

double Median(std::span<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// From one sample to the next within a recorded stretch.
struct Stride {
  std::size_t to = 0;  // the later sample's index
  double dx = 0, dy = 0;
  double variance = 0;  // of dy
};

// The steps between neighbouring samples, and the rate that the nearest of them show: their
// median, which a jump among them does not move. What is found to be a jump lends no rate.
class Steps {
 public:
  explicit Steps(std::span<const Point> points) : points_(points) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      const Point& a = points[i - 1];
      const Point& b = points[i];
      if (b.stretch != a.stretch || b.x <= a.x) continue;
      strides_.push_back({i, b.x - a.x, b.y - a.y, 1 / a.w + 1 / b.w});
    }
    jumps_.assign(strides_.size(), false);
  }

  std::size_t Count() const { return strides_.size(); }
  const Stride& At(std::size_t k) const { return strides_[k]; }
  bool Jump(std::size_t k) const { return jumps_[k]; }
  void MarkJump(std::size_t k) { jumps_[k] = true; }
  // The step that ends at sample to; nullopt when none does (the first of a recorded stretch).
  std::optional<std::size_t> EndingAt(std::size_t to) const {
    for (std::size_t k = 0; k < strides_.size(); ++k)
      if (strides_[k].to == to) return k;
    return std::nullopt;
  }

  // How far a step of dx and dy (variance: of dy), in the place of step k, misses the rate of the
  // steps nearest k, over sigmas standard deviations and what a rate that wanders could do;
  // nullopt without enough of them.
  std::optional<double> Miss(std::size_t k, double dx, double dy, double variance,
                             double sigmas) const {
    std::array<double, NeighbourSteps> rates{};
    std::array<double, NeighbourSteps> spreads{};
    std::size_t count = 0;
    const auto n = static_cast<std::ptrdiff_t>(strides_.size());
    for (std::ptrdiff_t d = 1; d < n && count < NeighbourSteps; ++d) {
      for (const std::ptrdiff_t j :
           {static_cast<std::ptrdiff_t>(k) - d, static_cast<std::ptrdiff_t>(k) + d}) {
        if (j < 0 || j >= n || count == NeighbourSteps || jumps_[static_cast<std::size_t>(j)])
          continue;
        const Stride& other = strides_[static_cast<std::size_t>(j)];
        rates[count] = other.dy / other.dx;
        spreads[count] = std::sqrt(other.variance) / other.dx;
        ++count;
      }
    }
    if (count < NeighbourStepsMin) return std::nullopt;
    const double rate = Median(std::span(rates).first(count));
    const double spread = Median(std::span(spreads).first(count));
    return (dy - rate * dx) /
           (sigmas * std::sqrt(variance + spread * spread * dx * dx) + RateWanderPpm * dx);
  }
  std::optional<double> Miss(std::size_t k, double sigmas) const {
    const Stride& s = strides_[k];
    return Miss(k, s.dx, s.dy, s.variance, sigmas);
  }

  // A step from sample a to a later sample b of its stretch, in the place of the step that ends
  // at b: whether it looks like a step of the offset and not a bend of the rate (true too when
  // too few steps are there to tell).
  bool Steep(std::size_t a, std::size_t b, double sigmas) const {
    const std::optional<std::size_t> k = EndingAt(b);
    if (!k) return true;
    const Point& p = points_[a];
    const Point& q = points_[b];
    const std::optional<double> miss = Miss(*k, q.x - p.x, q.y - p.y, 1 / p.w + 1 / q.w, sigmas);
    return !miss || std::abs(*miss) > 1;
  }

 private:
  std::span<const Point> points_;
  std::vector<Stride> strides_;
  std::vector<bool> jumps_;
};

// The gross jumps, each between two neighbouring samples of a recorded stretch, worst first. A
// sample that jumps out and back is left to the outlier test.
void FindGrossJumps(std::span<Point> points, Steps& steps) {
  for (;;) {
    std::optional<std::size_t> worst;
    double worstMiss = 1;
    for (std::size_t k = 0; k < steps.Count(); ++k) {
      if (steps.Jump(k)) continue;
      const std::optional<double> miss = steps.Miss(k, GrossJumpSigmas);
      if (miss && std::abs(*miss) > worstMiss) {
        worstMiss = std::abs(*miss);
        worst = k;
      }
    }
    if (!worst) break;
    steps.MarkJump(*worst);
  }
  for (std::size_t k = 0; k < steps.Count(); ++k) {
    if (!steps.Jump(k)) continue;
    const Stride& here = steps.At(k);
    // Out and back: the step over the sample between them fits.
    if (k + 1 < steps.Count() && steps.Jump(k + 1) && steps.At(k + 1).to == here.to + 1) {
      const Stride& next = steps.At(k + 1);
      const std::optional<double> over =
          (here.dy > 0) != (next.dy > 0)
              ? steps.Miss(k, here.dx + next.dx, here.dy + next.dy,
                           1 / points[here.to - 1].w + 1 / points[next.to].w, GrossJumpSigmas)
              : std::nullopt;
      if (over && std::abs(*over) <= 1) {
        ++k;
        continue;
      }
    }
    points[here.to].starts = true;
  }
  Number(points);
}

// The best one step of either kind, with what it takes away from chi2 and whether it passes.
struct Step {
  double taken = 0;
  bool passes = false;
  Point* point = nullptr;
};

Step BestOutlier(std::span<Point> points, const Fit& fit, int outliers, int outliersMax) {
  Step best;
  const double nu = PriorSamples + fit.dof - 1;
  if (nu < 1 || outliers >= outliersMax) return best;
  int n = 0;
  double worst = 0;
  for (Point& p : points) {
    if (!p.used) continue;
    ++n;
    const double h = Leverage(fit, p);
    if (h >= 1 - 1e-9) continue;  // alone in its stretch: it cannot be judged
    const double e = Residual(fit, p);
    const double deleted = p.w * e * e / (1 - h);
    const double s2 = (PriorSamples + fit.chi2 - deleted) / nu;
    if (s2 <= 0) continue;
    const double t = std::abs(e) / std::sqrt(s2 * (1 - h) / p.w);
    if (t > worst) {
      worst = t;
      best.point = &p;
      best.taken = deleted;
    }
  }
  best.passes = best.point != nullptr && worst > StudentTUpper(OutlierAlpha / (2.0 * n), nu);
  return best;
}

// A new stretch from one point on, where that explains the most.
Step BestJump(std::span<Point> points, const Fit& fit, std::span<Point> scratch,
              const Steps& steps) {
  Step best;
  const double nu = PriorSamples + fit.dof - 1;
  if (nu < 1) return best;
  int candidates = 0;
  double bestChi2 = 0;
  const Point* previous = nullptr;
  for (Point& p : points) {
    if (!p.used) continue;
    // Only where the offset steps: a rate that bends over a long stretch would otherwise be
    // cut into pieces.
    if (previous != nullptr && previous->stretch == p.stretch &&
        steps.Steep(static_cast<std::size_t>(previous - points.data()),
                    static_cast<std::size_t>(&p - points.data()), JumpShapeSigmas)) {
      ++candidates;
      std::copy(points.begin(), points.end(), scratch.begin());
      scratch[static_cast<std::size_t>(&p - points.data())].starts = true;
      Number(scratch);
      const Fit parted = Solve(scratch);
      const double taken = fit.chi2 - (parted.known ? parted.chi2 : 0);
      if (best.point == nullptr || taken > best.taken) {
        best.point = &p;
        best.taken = taken;
        bestChi2 = fit.chi2 - taken;
      }
    }
    previous = &p;
  }
  if (best.point == nullptr) return best;
  const double s2 = (PriorSamples + bestChi2) / nu;
  best.passes = best.taken / s2 > std::pow(StudentTUpper(JumpAlpha / (2.0 * candidates), nu), 2);
  return best;
}

double InterceptOf(const Fit& fit, int stretch) {
  const Stretch& k = fit.stretches[static_cast<std::size_t>(stretch)];
  return k.MeanY() - fit.rate * k.MeanX();
}

}  // namespace

DriftEstimate EstimateDrift(std::span<const DriftSample> samples,
                            std::span<const std::int64_t> setTimes) {
  DriftEstimate estimate;
  if (samples.empty()) return estimate;
  if (samples.size() > SamplesMax) samples = samples.last(SamplesMax);
  const std::int64_t reference = samples.back().pcUs;
  std::array<Point, SamplesMax> storage{};
  std::array<Point, SamplesMax> scratchStorage{};
  const std::span<Point> points(storage.data(), samples.size());
  const std::span<Point> scratch(scratchStorage.data(), samples.size());
  std::size_t nextSet = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const DriftSample& s = samples[i];
    const double u = std::max(s.uncertaintyUs, UncertaintyFloorUs);
    bool crossed = false;
    while (nextSet < setTimes.size() && setTimes[nextSet] <= s.pcUs) {
      ++nextSet;
      crossed = true;
    }
    Point& p = points[i];
    p.x = static_cast<double>(s.pcUs - reference) / MicrosPerSecond;
    p.y = s.offsetUs;
    p.w = 3 / (u * u);
    p.starts = crossed && i > 0;
    p.recorded = p.starts;
  }
  Number(points);
  estimate.referenceUs = reference;
  Steps steps(points);
  FindGrossJumps(points, steps);

  Fit fit = Solve(points);
  const int outliersMax = static_cast<int>(samples.size() / 4);
  for (std::size_t moves = 0; fit.known && moves < samples.size(); ++moves) {
    const Step outlier = BestOutlier(points, fit, estimate.outliers, outliersMax);
    const Step jump = BestJump(points, fit, scratch, steps);
    if (!outlier.passes && !jump.passes) break;
    bool parts = jump.passes && (!outlier.passes || jump.taken > outlier.taken);
    // Leaving out the last sample and giving it a stretch of its own take the same away: it
    // may be the first after a set, and is then what the offset is now.
    if (jump.passes && outlier.passes && jump.point == outlier.point &&
        jump.point == &points.back())
      parts = true;
    if (parts) {
      jump.point->starts = true;
      Number(points);
    } else {
      outlier.point->used = false;
      ++estimate.outliers;
    }
    fit = Solve(points);
  }
  // Two samples alone cannot show a jump: a rate no crystal has is one.
  if (fit.known && fit.dof == 0 && std::abs(fit.rate) > PlausibleRatePpm) {
    const Point* previous = nullptr;
    for (Point& p : points) {
      if (!p.used) continue;
      if (previous != nullptr && previous->stretch == p.stretch) {
        p.starts = true;
        break;
      }
      previous = &p;
    }
    Number(points);
    fit = Solve(points);
  }

  // Then the oldest samples go, a quarter at a time, while the runs say the line does not fit
  // and enough remain: the rate wanted is the present one.
  while (fit.known) {
    int n = 0, positive = 0, runs = 0;
    int last = 0;
    for (const Point& p : points) {
      if (!p.used || Leverage(fit, p) >= 1 - 1e-9) continue;
      const int sign = Residual(fit, p) >= 0 ? 1 : -1;
      ++n;
      if (sign > 0) ++positive;
      if (sign != last) ++runs;
      last = sign;
    }
    const int negative = n - positive;
    if (n < RunsSamplesMin || positive == 0 || negative == 0) break;
    const double mean = 2.0 * positive * negative / n + 1;
    const double variance = (mean - 1) * (mean - 2) / (n - 1);
    if (variance <= 0 || (runs - mean) / std::sqrt(variance) >= -RunsZ) break;
    int drop = std::min((n + 3) / 4, n - RunsSamplesMin);
    if (drop == 0) break;
    for (Point& p : points) {
      if (drop == 0) break;
      if (!p.used) continue;
      p.used = false;
      --drop;
      ++estimate.agedOut;
    }
    fit = Solve(points);
  }

  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (points[i].starts && !points[i].recorded) {
      UnrecordedSet set{samples[i - 1].pcUs, samples[i].pcUs, std::nullopt};
      const int after = points[i].stretch;
      if (fit.known && fit.stretches[static_cast<std::size_t>(after)].s > 0 &&
          fit.stretches[static_cast<std::size_t>(after - 1)].s > 0)
        set.jumpUs = InterceptOf(fit, after) - InterceptOf(fit, after - 1);
      estimate.unrecordedSets.push_back(set);
    }
    if (!points[i].used) continue;
    if (estimate.samples == 0) estimate.firstUs = samples[i].pcUs;
    estimate.lastUs = samples[i].pcUs;
    ++estimate.samples;
    if (samples[i].pcUnsynced) ++estimate.unsyncedSamples;
  }
  if (!fit.known) return estimate;

  const double nu = PriorSamples + fit.dof;
  const double s2 = (PriorSamples + fit.chi2) / nu;
  estimate.known = true;
  estimate.quantile = StudentT95(nu);
  estimate.ratePpm = fit.rate;  // us per s is ppm
  estimate.varRate = s2 / fit.d;
  estimate.rateStandardErrorPpm = std::sqrt(estimate.varRate);
  estimate.rateUncertaintyPpm = estimate.quantile * estimate.rateStandardErrorPpm;
  // A set after the last sample: nothing is known of the stretch it started.
  const bool setSince = !setTimes.empty() && setTimes.back() > samples.back().pcUs;
  if (!setSince) {
    const Stretch& k = fit.stretches[static_cast<std::size_t>(points.back().stretch)];
    if (k.s > 0) {
      estimate.currentKnown = true;
      // The intercept at x = 0 of the last stretch.
      estimate.currentOffsetUs = k.MeanY() - fit.rate * k.MeanX();
      estimate.varCurrent = s2 * (1 / k.s + k.MeanX() * k.MeanX() / fit.d);
      estimate.covCurrentRate = -s2 * k.MeanX() / fit.d;
    }
  }
  return estimate;
}

std::optional<DriftEstimate::Prediction> DriftEstimate::PredictAt(std::int64_t pcUs) const {
  if (!known || !currentKnown) return std::nullopt;
  const double x = static_cast<double>(pcUs - referenceUs) / MicrosPerSecond;
  const double variance = varCurrent + x * x * varRate + 2 * x * covCurrentRate;
  return Prediction{currentOffsetUs + ratePpm * x, quantile * std::sqrt(std::max(variance, 0.0))};
}

std::optional<std::int64_t> DriftEstimate::PassesAt(double limitUs, std::int64_t fromUs) const {
  const std::optional<Prediction> now = PredictAt(fromUs);
  if (!now) return std::nullopt;
  if (std::abs(now->offsetUs) >= limitUs) return fromUs;
  if (ratePpm == 0) return std::nullopt;
  const double target = ratePpm > 0 ? limitUs : -limitUs;
  const double seconds = (target - now->offsetUs) / ratePpm;
  // Beyond a century it will not happen in any sense that matters.
  if (!(seconds >= 0) || seconds > 100.0 * 365 * 86400) return std::nullopt;
  return fromUs + static_cast<std::int64_t>(seconds * MicrosPerSecond);
}

}  // namespace kiv::drift
