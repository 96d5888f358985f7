#include "cli/metrics_file.h"

#include <cstdio>
#include <set>

#include "cli/drift_facts.h"
#include "cli/safe_text.h"
#include "drift/file_ops.h"
#include "drift/state_store.h"

namespace kiv::cli {

namespace {

// Series tells metrics apart by address, so pass the constants below themselves, never a copy.
struct Metric {
  const char* name;
  const char* type;
  const char* help;
};

constexpr Metric Offset{"kivrtc_clock_offset_seconds", "gauge",
                        "The machine's clock minus the PC's clock, as last measured."};
constexpr Metric OffsetUncertainty{
    "kivrtc_clock_offset_uncertainty_seconds", "gauge",
    "The machine's second boundary lies within the offset plus or minus this."};
constexpr Metric FrequencyError{
    "kivrtc_clock_frequency_error_ratio", "gauge",
    "How much faster the machine's clock runs than the PC's (seconds gained per second)."};
constexpr Metric FrequencyUncertainty{"kivrtc_clock_frequency_error_uncertainty_ratio", "gauge",
                                      "The half-width of the frequency error's 95 % interval."};
constexpr Metric LastSync{"kivrtc_last_sync_timestamp_seconds", "gauge",
                          "When the machine's clock was last set and confirmed (Unix time)."};
constexpr Metric Residual{"kivrtc_sync_residual_seconds", "gauge",
                          "The offset measured just after the machine's clock was last set."};
constexpr Metric Syncs{"kivrtc_syncs_total", "counter",
                       "Clock settings sent to the machine and taken by it."};
constexpr Metric Up{"kivrtc_machine_up", "gauge",
                    "1 when the machine was found and answered in the last run, else 0."};
constexpr Metric InUse{"kivrtc_machine_in_use", "gauge",
                       "1 when another program held the machine's port in the last run, else 0."};
constexpr Metric Info{"kivrtc_machine_info", "gauge",
                      "The machine's own device ID and name, always 1."};
constexpr Metric LastRun{"kivrtc_last_run_timestamp_seconds", "gauge",
                         "When kivrtc last wrote this file (Unix time)."};

struct Labels {
  std::string serial, port, product;
};

// No quotes are written here; they are left to AppendLabelValue, as is any escaping.
std::string LabelText(const Labels& l) {
  std::string out = "{serial=";
  AppendLabelValue(out, l.serial);
  out += ",port=";
  AppendLabelValue(out, l.port);
  out += ",product=";
  AppendLabelValue(out, l.product);
  out += '}';
  return out;
}

// Nine significant digits keep small ratios readable: 1.25 ppm, passed as a ratio, becomes
// 1.25e-06.
std::string Value(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Unix time to the millisecond; %g would round it to tens of seconds.
std::string Timestamp(std::int64_t utcUs) {
  char text[48];
  // The integer division cuts the microseconds off: 1700000000123456 becomes 1700000000.123.
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(utcUs / 1000) / 1e3);
  return text;
}

// Every metric's series, gathered so that each metric is written once with its HELP.
class Series {
 public:
  void Add(const Metric& metric, const std::string& labels, double value) {
    Add(metric, labels, Value(value));
  }
  // Takes a value already formatted, for timestamps and counts that must not go through %.9g. The
  // first line of a metric opens its entry and later ones join it.
  void Add(const Metric& metric, const std::string& labels, const std::string& value) {
    for (Entry& entry : entries_) {
      if (entry.metric == &metric) {
        entry.lines += std::string(metric.name) + labels + " " + value + "\n";
        return;
      }
    }
    entries_.push_back({&metric, std::string(metric.name) + labels + " " + value + "\n"});
  }
  // A metric without lines gets no HELP or TYPE either. One missing from order is silently left
  // out, so a new metric must also be added to the list in MetricsText.
  std::string Text(std::initializer_list<const Metric*> order) const {
    std::string out;
    for (const Metric* metric : order) {
      for (const Entry& entry : entries_) {
        if (entry.metric != metric) continue;
        out += std::string("# HELP ") + metric->name + " " + metric->help + "\n";
        out += std::string("# TYPE ") + metric->name + " " + metric->type + "\n";
        out += entry.lines;
      }
    }
    return out;
  }

 private:
  struct Entry {
    const Metric* metric;
    std::string lines;
  };
  std::vector<Entry> entries_;
};

void AddDrift(Series& series, const std::string& labels, const DriftFacts& facts) {
  if (facts.estimate.known) {
    series.Add(FrequencyError, labels, facts.estimate.ratePpm * 1e-6);
    series.Add(FrequencyUncertainty, labels, facts.estimate.rateUncertaintyPpm * 1e-6);
  }
  if (facts.lastSync) {
    series.Add(LastSync, labels, Timestamp(facts.lastSync->pcUs));
    if (facts.lastSync->residualUs)
      series.Add(Residual, labels, *facts.lastSync->residualUs * 1e-6);
  }
  series.Add(Syncs, labels, std::to_string(facts.syncs));
}

}  // namespace

std::string MetricsText(const std::vector<MachineResult>& results, bool everyMachine,
                        const std::string& stateDirectory, std::int64_t nowUs) {
  Series series;
  std::set<std::string> seen;
  for (const MachineResult& r : results) {
    const Labels labels{r.info.serial, r.info.label, r.info.productId};
    const std::string l = LabelText(labels);
    seen.insert(r.stateKey.fileName);
    // A sync that set the clock tells the offset left; one that did not, the one it found.
    std::optional<OffsetMeasure> offset = r.offset;
    if (r.sync.set)
      offset = r.sync.residual;
    else if (r.sync.before)
      offset = r.sync.before;
    if (offset) {
      series.Add(Offset, l, offset->offsetMs * 1e-3);
      series.Add(OffsetUncertainty, l, offset->uncertaintyMs * 1e-3);
    }
    if (r.drift) AddDrift(series, l, *r.drift);
    series.Add(Up, l, std::string(r.failure.Failed() ? "0" : "1"));
    // Not answering because another program has it open is no machine down.
    series.Add(InUse, l, std::string(r.failure.kind == "in-use" ? "1" : "0"));
    std::string info = l;
    info.pop_back();
    info += ",device_id=";
    AppendLabelValue(info, r.deviceId.value_or(""));
    info += ",name=";
    AppendLabelValue(info, r.name.value_or(""));
    info += '}';
    series.Add(Info, info, std::string("1"));
  }
  if (everyMachine && !stateDirectory.empty()) {
    std::string notes;
    drift::StateStore store(stateDirectory);
    for (const drift::KeptState& kept : store.LoadAll(notes)) {
      if (seen.contains(kept.fileName)) continue;
      const drift::DriftState& state = kept.state;
      const std::string l = LabelText({state.serial, state.port, state.product});
      AddDrift(series, l, FactsOf(state, nowUs, 0));
      series.Add(Up, l, std::string("0"));
      series.Add(InUse, l, std::string("0"));
    }
  }
  series.Add(LastRun, "", Timestamp(nowUs));
  return series.Text({&Offset, &OffsetUncertainty, &FrequencyError, &FrequencyUncertainty,
                      &LastSync, &Residual, &Syncs, &Up, &InUse, &Info, &LastRun});
}

std::string MetricsPathProblem(const std::string& path) {
  const std::string what = drift::NonRegularAt(path);
  if (what.empty()) return {};
  std::string text = "--metrics-file ";
  AppendDisplayText(text, path);
  text += " is " + what +
          ": kivrtc writes only a regular file (or makes a missing one) and leaves this as it "
          "is; give a file's own path, such as "
#ifdef _WIN32
          "C:\\Program Files\\windows_exporter\\textfile_inputs\\kivrtc.prom";
#else
          "/run/kivrtc/kivrtc.prom (never the link to it in node_exporter's textfile directory)";
#endif
  return text;
}

bool WriteMetricsFile(const std::string& path, const std::vector<MachineResult>& results,
                      bool everyMachine, const std::string& stateDirectory, std::int64_t nowUs,
                      std::string& error) {
  // The whole text is built before the file is touched. On failure, error keeps the underlying
  // cause behind the prefix added below.
  if (drift::ReplaceFileAtomically(path, MetricsText(results, everyMachine, stateDirectory, nowUs),
                                   true, error))
    return true;
  error = "metrics not written: " + error;
  return false;
}

}  // namespace kiv::cli
