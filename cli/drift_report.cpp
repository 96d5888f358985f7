#include "cli/drift_report.h"

#include <cmath>
#include <cstdio>

#include "cli/json_text.h"
#include "cli/safe_text.h"

namespace kiv::cli {

namespace {

// The key is written even without a time, with null as its value.
void Time(std::string& out, const char* key, std::optional<std::int64_t> utcUs) {
  JsonField(out, key);
  if (utcUs)
    AppendJsonString(out, IsoUtc(*utcUs));
  else
    out += "null";
}

// Facts can exist while the rate is still unknown, so both are tested; otherwise an unknown rate
// would be shown as a number.
std::optional<double> Rate(const std::optional<DriftFacts>& d) {
  if (!d || !d->estimate.known) return std::nullopt;
  return d->estimate.ratePpm;
}

std::optional<double> RateUncertainty(const std::optional<DriftFacts>& d) {
  if (!d || !d->estimate.known) return std::nullopt;
  return d->estimate.rateUncertaintyPpm;
}

// Microseconds to milliseconds: 1500 gives 1.5.
std::optional<double> PredictedMs(const std::optional<DriftFacts>& d) {
  if (!d || !d->predicted) return std::nullopt;
  return d->predicted->offsetUs / 1000.0;
}

std::optional<std::int64_t> LastSyncUs(const std::optional<DriftFacts>& d) {
  if (!d || !d->lastSync) return std::nullopt;
  return d->lastSync->pcUs;
}

// Each unit is kept until two of the next are full: 90 s stays "90 s", 180 s is "3 min", 7200 s is
// "2.0 h" and 172800 s is "2.0 days".
std::string Span(std::int64_t us) {
  const double seconds = static_cast<double>(us) / 1e6;
  if (seconds < 120) return FormatNumber("%.0f s", seconds);
  if (seconds < 7200) return FormatNumber("%.0f min", seconds / 60);
  if (seconds < 172800) return FormatNumber("%.1f h", seconds / 3600);
  return FormatNumber("%.1f days", seconds / 86400);
}

}  // namespace

void AppendListDriftJson(std::string& out, const MachineResult& r) {
  Time(out, "last_sync", LastSyncUs(r.drift));
  JsonNumber(out, "drift_ppm", Rate(r.drift));
  JsonNumber(out, "drift_uncertainty_ppm", RateUncertainty(r.drift));
  JsonNumber(out, "predicted_offset_ms", PredictedMs(r.drift));
}

void AppendDriftJson(std::string& out, const MachineResult& r) {
  const std::optional<DriftFacts>& d = r.drift;
  const drift::DriftEstimate* e = d ? &d->estimate : nullptr;
  JsonNumber(out, "rate_ppm", Rate(d));
  JsonNumber(out, "rate_uncertainty_ppm", RateUncertainty(d));
  JsonNumber(out, "rate_standard_error_ppm",
             e && e->known ? std::optional(e->rateStandardErrorPpm) : std::nullopt);
  JsonField(out, "samples");
  out += std::to_string(e ? e->samples : 0);
  JsonField(out, "outliers");
  out += std::to_string(e ? e->outliers : 0);
  JsonField(out, "aged_out");
  out += std::to_string(e ? e->agedOut : 0);
  JsonField(out, "pc_unsynchronised_samples");
  out += std::to_string(e ? e->unsyncedSamples : 0);
  JsonNumber(out, "span_s",
             e && e->samples > 0 ? std::optional(static_cast<double>(e->lastUs - e->firstUs) / 1e6)
                                 : std::nullopt,
             "%.0f");
  JsonNumber(out, "predicted_offset_ms", PredictedMs(d));
  JsonNumber(
      out, "predicted_uncertainty_ms",
      d && d->predicted ? std::optional(d->predicted->uncertaintyUs / 1000.0) : std::nullopt);
  JsonNumber(out, "limit_ms", d ? std::optional(d->limitMs) : std::nullopt, "%.0f");
  Time(out, "passes_limit_at", d ? d->passesAt : std::nullopt);
  Time(out, "last_sync", LastSyncUs(d));
  JsonField(out, "syncs");
  out += std::to_string(d ? d->syncs : 0);
  JsonField(out, "unrecorded_sets");
  out += '[';
  if (e != nullptr) {
    for (const drift::UnrecordedSet& u : e->unrecordedSets) {
      if (out.back() != '[') out += ',';
      out += '{';
      Time(out, "after", u.afterUs);
      Time(out, "before", u.beforeUs);
      JsonNumber(out, "jump_ms", u.jumpUs ? std::optional(*u.jumpUs / 1000.0) : std::nullopt);
      out += '}';
    }
  }
  out += ']';
}

std::string DriftText(const MachineResult& r) {
  if (!r.drift) return "no drift known yet (nothing kept)";
  const DriftFacts& d = *r.drift;
  const drift::DriftEstimate& e = d.estimate;
  std::string out;
  const std::string samples = std::to_string(e.samples) + (e.samples == 1 ? " sample" : " samples");
  if (!e.known) {
    out = "drift unknown (" + samples + "; it takes two between sets)";
  } else {
    out = "drift " + FormatNumber("%+.3f ppm", e.ratePpm) +
          FormatNumber(" +/- %.3f ppm", e.rateUncertaintyPpm) + " (" + samples + " over " +
          Span(e.lastUs - e.firstUs);
    if (e.outliers > 0) out += ", " + std::to_string(e.outliers) + " left out";
    if (e.agedOut > 0)
      out += ", the oldest " + std::to_string(e.agedOut) + " left out: the rate moved";
    out += ")";
  }
  if (d.predicted)
    out += "; predicted offset now " + FormatNumber("%+.3f ms", d.predicted->offsetUs / 1000.0) +
           FormatNumber(" +/- %.3f ms", d.predicted->uncertaintyUs / 1000.0);
  if (d.passesAt)
    out += *d.passesAt <= d.atUs
               ? FormatNumber("; beyond %.0f ms now", d.limitMs)
               : FormatNumber("; passes %.0f ms at ", d.limitMs) + IsoUtc(*d.passesAt);
  if (d.lastSync) out += "; last set " + IsoUtc(d.lastSync->pcUs);
  if (!e.unrecordedSets.empty()) {
    const drift::UnrecordedSet& last = e.unrecordedSets.back();
    const std::size_t n = e.unrecordedSets.size();
    out += "; " +
           (n == 1 ? std::string("an unrecorded set") : std::to_string(n) + " unrecorded sets") +
           (n == 1 ? "" : ", the last") + " between " + IsoUtc(last.afterUs) + " and " +
           IsoUtc(last.beforeUs);
    if (last.jumpUs) out += FormatNumber(" (a jump of %+.3f ms)", *last.jumpUs / 1000.0);
  }
  if (e.unsyncedSamples > 0)
    out += "; " + std::to_string(e.unsyncedSamples) +
           " of the samples taken while the PC's clock " + "was not synchronised";
  return out;
}

}  // namespace kiv::cli
