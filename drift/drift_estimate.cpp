#include "drift/drift_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kiv::drift {

namespace {

constexpr double MicrosPerSecond = 1e6;
// The weight of the brackets' own word on the errors' scale, in samples: with few samples
// the bracket decides, with many the residuals do.
constexpr double PriorSamples = 4;
// No bracket is taken as tighter than this.
constexpr double UncertaintyFloorUs = 1;
constexpr double OutlierAlpha = 0.01;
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
};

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

DriftEstimate EstimateDrift(std::span<const DriftSample> samples) {
  DriftEstimate estimate;
  if (samples.empty()) return estimate;
  if (samples.size() > SamplesMax) samples = samples.last(SamplesMax);
  const std::int64_t reference = samples.back().pcUs;
  std::array<Point, SamplesMax> storage{};
  const std::span<Point> points(storage.data(), samples.size());
  int stretch = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const DriftSample& s = samples[i];
    const double u = std::max(s.uncertaintyUs, UncertaintyFloorUs);
    points[i] = {static_cast<double>(s.pcUs - reference) / MicrosPerSecond, s.offsetUs, 3 / (u * u),
                 stretch, true};
    if (s.setAfter) ++stretch;
  }
  estimate.referenceUs = reference;

  Fit fit = Solve(points);
  const int outliersMax = static_cast<int>(samples.size() / 4);
  while (fit.known && estimate.outliers < outliersMax) {
    const double nu = PriorSamples + fit.dof - 1;
    if (nu < 1) break;
    double worst = 0;
    Point* worstPoint = nullptr;
    for (Point& p : points) {
      if (!p.used) continue;
      const double h = Leverage(fit, p);
      if (h >= 1 - 1e-9) continue;  // alone in its stretch: it cannot be judged
      const double e = Residual(fit, p);
      const double deleted = p.w * e * e / (1 - h);
      const double s2 = (PriorSamples + fit.chi2 - deleted) / nu;
      if (s2 <= 0) continue;
      const double t = std::abs(e) / std::sqrt(s2 * (1 - h) / p.w);
      if (t > worst) {
        worst = t;
        worstPoint = &p;
      }
    }
    const int n = static_cast<int>(samples.size()) - estimate.outliers;
    if (worstPoint == nullptr || worst <= StudentTUpper(OutlierAlpha / (2.0 * n), nu)) break;
    worstPoint->used = false;
    ++estimate.outliers;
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
  if (!samples.back().setAfter) {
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
