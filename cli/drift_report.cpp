#include "cli/drift_report.h"

#include <cmath>
#include <cstdio>

#include "cli/safe_text.h"

namespace kiv::cli {

namespace {

std::string Format(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Key(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void Number(std::string& out, const char* key, std::optional<double> value,
            const char* format = "%.3f") {
  Key(out, key);
  out += value ? Format(format, *value) : "null";
}

void Time(std::string& out, const char* key, std::optional<std::int64_t> utcUs) {
  Key(out, key);
  if (utcUs)
    AppendJsonString(out, IsoUtc(*utcUs));
  else
    out += "null";
}

std::optional<double> Rate(const std::optional<DriftFacts>& d) {
  if (!d || !d->estimate.known) return std::nullopt;
  return d->estimate.ratePpm;
}

std::optional<double> RateUncertainty(const std::optional<DriftFacts>& d) {
  if (!d || !d->estimate.known) return std::nullopt;
  return d->estimate.rateUncertaintyPpm;
}

std::optional<double> PredictedMs(const std::optional<DriftFacts>& d) {
  if (!d || !d->predicted) return std::nullopt;
  return d->predicted->offsetUs / 1000.0;
}

std::optional<std::int64_t> LastSyncUs(const std::optional<DriftFacts>& d) {
  if (!d || !d->lastSync) return std::nullopt;
  return d->lastSync->pcUs;
}

std::string Span(std::int64_t us) {
  const double seconds = static_cast<double>(us) / 1e6;
  if (seconds < 120) return Format("%.0f s", seconds);
  if (seconds < 7200) return Format("%.0f min", seconds / 60);
  if (seconds < 172800) return Format("%.1f h", seconds / 3600);
  return Format("%.1f days", seconds / 86400);
}

}  // namespace

void AppendListDriftJson(std::string& out, const MachineResult& r) {
  Time(out, "last_sync", LastSyncUs(r.drift));
  Number(out, "drift_ppm", Rate(r.drift));
  Number(out, "drift_uncertainty_ppm", RateUncertainty(r.drift));
  Number(out, "predicted_offset_ms", PredictedMs(r.drift));
}

void AppendDriftJson(std::string& out, const MachineResult& r) {
  const std::optional<DriftFacts>& d = r.drift;
  const drift::DriftEstimate* e = d ? &d->estimate : nullptr;
  Number(out, "rate_ppm", Rate(d));
  Number(out, "rate_uncertainty_ppm", RateUncertainty(d));
  Number(out, "rate_standard_error_ppm",
         e && e->known ? std::optional(e->rateStandardErrorPpm) : std::nullopt);
  Key(out, "samples");
  out += std::to_string(e ? e->samples : 0);
  Key(out, "outliers");
  out += std::to_string(e ? e->outliers : 0);
  Key(out, "aged_out");
  out += std::to_string(e ? e->agedOut : 0);
  Key(out, "pc_unsynchronised_samples");
  out += std::to_string(e ? e->unsyncedSamples : 0);
  Number(out, "span_s",
         e && e->samples > 0 ? std::optional(static_cast<double>(e->lastUs - e->firstUs) / 1e6)
                             : std::nullopt,
         "%.0f");
  Number(out, "predicted_offset_ms", PredictedMs(d));
  Number(out, "predicted_uncertainty_ms",
         d && d->predicted ? std::optional(d->predicted->uncertaintyUs / 1000.0) : std::nullopt);
  Number(out, "limit_ms", d ? std::optional(d->limitMs) : std::nullopt, "%.0f");
  Time(out, "passes_limit_at", d ? d->passesAt : std::nullopt);
  Time(out, "last_sync", LastSyncUs(d));
  Key(out, "syncs");
  out += std::to_string(d ? d->syncs : 0);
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
    out = "drift " + Format("%+.3f ppm", e.ratePpm) +
          Format(" +/- %.3f ppm", e.rateUncertaintyPpm) + " (" + samples + " over " +
          Span(e.lastUs - e.firstUs);
    if (e.outliers > 0) out += ", " + std::to_string(e.outliers) + " left out";
    if (e.agedOut > 0)
      out += ", the oldest " + std::to_string(e.agedOut) + " left out: the rate moved";
    out += ")";
  }
  if (d.predicted)
    out += "; predicted offset now " + Format("%+.3f ms", d.predicted->offsetUs / 1000.0) +
           Format(" +/- %.3f ms", d.predicted->uncertaintyUs / 1000.0);
  if (d.passesAt)
    out += *d.passesAt <= d.atUs ? Format("; beyond %.0f ms now", d.limitMs)
                                 : Format("; passes %.0f ms at ", d.limitMs) + IsoUtc(*d.passesAt);
  if (d.lastSync) out += "; last set " + IsoUtc(d.lastSync->pcUs);
  if (e.unsyncedSamples > 0)
    out += "; " + std::to_string(e.unsyncedSamples) +
           " of the samples taken while the PC's clock " + "was not synchronised";
  return out;
}

}  // namespace kiv::cli
