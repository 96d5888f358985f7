#include <algorithm>
#include <cstdio>

#include "cli/diagnose.h"
#include "cli/json_text.h"
#include "cli/report.h"
#include "cli/safe_text.h"
#include "kiv/version.h"

namespace kiv::cli {

namespace {

const char* CommandWord(int command) {
  const char* name = kiv::CommandName(command);
  return name != nullptr ? name : "command";
}

double Ms(std::int64_t us) {
  return static_cast<double>(us) / 1000.0;
}

// From the first write to the end of the last read, of the ReadRTC exchanges that got a reading.
std::vector<std::int64_t> RoundTrips(const MachineDiagnosis& machine) {
  std::vector<std::int64_t> trips;
  for (const ExchangeRecord& e : machine.exchanges)
    if (e.command == ReadRTC && e.clock && !e.steps.empty())
      trips.push_back(e.steps.back().endUs - e.startUs);
  std::sort(trips.begin(), trips.end());
  return trips;
}

// The largest minus the smallest of the measured offsets.
std::optional<double> Spread(const std::vector<OffsetMeasure>& measures) {
  if (measures.size() < 2) return std::nullopt;
  const auto [low, high] = std::minmax_element(
      measures.begin(), measures.end(),
      [](const OffsetMeasure& a, const OffsetMeasure& b) { return a.offsetMs < b.offsetMs; });
  return high->offsetMs - low->offsetMs;
}

// A duration in the unit that shows it: ns, us or ms.
std::string Duration(const std::optional<double>& ms) {
  if (!ms) return "unknown";
  if (*ms < 0.001) return FormatNumber("%.0f ns", *ms * 1e6);
  if (*ms < 1.0) return FormatNumber("%.3f us", *ms * 1e3);
  return FormatNumber("%.3f ms", *ms);
}

// "USB000 /dev/usb/lp0 serial SIM0001 product a001".
std::string InterfaceHead(const MachineInfo& info) {
  std::string head = MachineLine(info) + " product ";
  AppendDisplayText(head, info.productId);
  return head;
}

std::string StepsText(const ExchangeRecord& e) {
  std::string out;
  bool firstRead = true;
  for (const PortStep& step : e.steps) {
    const double at = Ms(step.endUs - e.startUs);
    if (!step.read) {
      if (!out.empty()) out += "; ";
      out += "wrote " + std::to_string(step.moved) + " of " + std::to_string(step.wanted) +
             FormatNumber(step.ok ? " at %.3f" : " failed at %.3f", at);
      continue;
    }
    out += firstRead ? "; read " : ", ";
    firstRead = false;
    if (step.ok)
      out += std::to_string(step.moved) + FormatNumber(" at %.3f", at);
    else
      out += FormatNumber("nothing by %.3f", at) + " (limit " + std::to_string(step.limitMs) + ")";
  }
  if (e.lostSteps != 0) out += "; " + std::to_string(e.lostSteps) + " more steps";
  return out;
}

std::string OutcomeText(const ExchangeRecord& e) {
  if (e.clock) return ClockText(*e.clock);
  std::string out;
  if (e.answered) {
    out = std::to_string(e.replyBytes) + " bytes";
    if (e.text && !e.text->empty()) {
      out += ' ';
      AppendQuotedText(out, *e.text);
    }
    return out;
  }
  if (!e.diagnostic.empty()) {
    out = "refused: ";
    AppendDisplayText(out, e.diagnostic);
    return out;
  }
  return "no answer";
}

void JsonExchange(std::string& out, const ExchangeRecord& e) {
  out += '{';
  JsonText(out, "command", CommandWord(e.command));
  JsonField(out, "number");
  out += e.number == 0 ? std::string("null") : std::to_string(e.number);
  JsonField(out, "steps");
  out += '[';
  for (std::size_t k = 0; k < e.steps.size(); ++k) {
    const PortStep& step = e.steps[k];
    if (k != 0) out += ',';
    out += '{';
    JsonText(out, "kind", step.read ? "read" : "write");
    JsonBool(out, "ok", step.ok);
    JsonField(out, "bytes");
    out += std::to_string(step.moved);
    JsonField(out, "wanted");
    out += std::to_string(step.wanted);
    JsonField(out, "limit_ms");
    out += step.read ? std::to_string(step.limitMs) : std::string("null");
    JsonNumber(out, "start_ms", Ms(step.startUs - e.startUs));
    JsonNumber(out, "end_ms", Ms(step.endUs - e.startUs));
    out += '}';
  }
  out += ']';
  JsonField(out, "steps_lost");
  out += std::to_string(e.lostSteps);
  JsonBool(out, "answered", e.answered);
  JsonField(out, "reply_bytes");
  out += e.answered ? std::to_string(e.replyBytes) : std::string("null");
  JsonText(out, "text", e.text);
  JsonText(out, "clock", IsoClockText(e.clock));
  JsonText(out, "diagnostic", NonEmpty(e.diagnostic));
  JsonField(out, "drained_bytes");
  out += e.drained ? std::to_string(*e.drained) : std::string("null");
  out += '}';
}

}  // namespace

std::string DiagnosisText(const Diagnosis& d) {
  std::string out = std::string("kivrtc diagnose, kivrtc ") + ProjectVersion +
                    ": attach this report to a bug report (it holds no password)\n";
  out += "system      ";
  AppendDisplayText(out, d.system.name);
  out += "; ";
  AppendDisplayText(out, d.system.version);
  if (!d.system.under.empty()) {
    out += "; under ";
    AppendDisplayText(out, d.system.under);
  }
  const ClockFacts& c = d.clocks;
  out += "\nwall clock  " + c.wallClock + (c.preciseWallClock ? ", precise" : ", not precise") +
         "; its smallest step seen " + Duration(c.wallStepMs) + "\n";
  out += "timer       resolution " + Duration(c.timerResolutionMs);
  if (c.timerFinestMs && c.timerCoarsestMs)
    out +=
        " (finest " + Duration(c.timerFinestMs) + ", coarsest " + Duration(c.timerCoarsestMs) + ")";
  out += std::string("; high-resolution timer: ") + (c.highResolutionTimer ? "yes" : "no") +
         "; a 1 ms sleep takes " + Duration(c.sleepOneMs) + " (" + c.timerNote + ")\n";
  if (!d.error.empty()) {
    out += "interfaces  cannot be listed: ";
    AppendDisplayText(out, d.error);
    out += '\n';
  } else {
    out += "interfaces  " + std::to_string(d.machines.size()) + " found\n";
  }
  for (const MachineDiagnosis& m : d.machines) {
    out += "  " + InterfaceHead(m.info) + ": ";
    AppendDisplayText(out, m.open);
    out += "\n    interface  ";
    AppendDisplayText(out, m.info.interfacePath);
    out += '\n';
  }
  for (const LeftOutInterface& item : d.leftOut) out += "  " + LeftOutText(item) + '\n';
  for (const MachineDiagnosis& m : d.machines) {
    if (!m.opened) continue;
    out += MachineLine(m.info) + ": exchanges, in ms from each request's start\n";
    for (const ExchangeRecord& e : m.exchanges) {
      char name[24];
      if (e.number != 0)
        std::snprintf(name, sizeof name, "%s %2d", CommandWord(e.command), e.number);
      else
        std::snprintf(name, sizeof name, "%s", CommandWord(e.command));
      char column[40];
      std::snprintf(column, sizeof column, "  %-12s", name);
      out += column + StepsText(e) + ": " + OutcomeText(e);
      if (e.drained) out += "; then " + std::to_string(*e.drained) + " bytes drained";
      out += '\n';
    }
    const std::vector<std::int64_t> trips = RoundTrips(m);
    out += "  round trip  ";
    if (trips.empty())
      out += "none: no reading came\n";
    else
      out += FormatNumber("quickest %.3f ms", Ms(trips.front())) +
             FormatNumber(", median %.3f ms", Ms(trips[trips.size() / 2])) +
             FormatNumber(", slowest %.3f ms", Ms(trips.back())) + " (of " +
             std::to_string(trips.size()) + " readings)\n";
    out += "  boundary    ";
    for (std::size_t k = 0; k < m.boundaries.size(); ++k) {
      if (k != 0) out += ", ";
      out += FormatNumber("%+.3f", m.boundaries[k].offsetMs) +
             FormatNumber(" +/- %.3f ms", m.boundaries[k].uncertaintyMs);
    }
    if (const std::optional<double> spread = Spread(m.boundaries))
      out += FormatNumber("; spread %.3f ms", *spread);
    if (!m.boundaryError.empty()) {
      out += m.boundaries.empty() ? "not measured: " : "; then not measured: ";
      AppendDisplayText(out, m.boundaryError);
    }
    out += '\n';
  }
  return out;
}

std::string DiagnosisJson(const Diagnosis& d) {
  std::string out = "{";
  JsonField(out, "kivrtc");
  out += std::to_string(JsonShapeVersion);
  JsonText(out, "command", "diagnose");
  JsonField(out, "exit_code");
  out += "0";
  JsonText(out, "version", ProjectVersion);
  JsonText(out, "error", NonEmpty(d.error));
  JsonField(out, "system");
  out += '{';
  JsonText(out, "name", d.system.name);
  JsonText(out, "version", d.system.version);
  JsonText(out, "under", NonEmpty(d.system.under));
  out += '}';
  const ClockFacts& c = d.clocks;
  JsonField(out, "clocks");
  out += '{';
  JsonText(out, "wall_clock", c.wallClock);
  JsonBool(out, "precise_wall_clock", c.preciseWallClock);
  JsonNumber(out, "wall_step_ms", c.wallStepMs, "%.6f");
  JsonNumber(out, "timer_resolution_ms", c.timerResolutionMs, "%.6f");
  JsonNumber(out, "timer_finest_ms", c.timerFinestMs, "%.6f");
  JsonNumber(out, "timer_coarsest_ms", c.timerCoarsestMs, "%.6f");
  JsonBool(out, "high_resolution_timer", c.highResolutionTimer);
  JsonNumber(out, "sleep_1ms_ms", c.sleepOneMs);
  JsonText(out, "timer_source", c.timerNote);
  out += '}';
  JsonField(out, "interfaces");
  out += '[';
  for (std::size_t i = 0; i < d.machines.size(); ++i) {
    const MachineDiagnosis& m = d.machines[i];
    if (i != 0) out += ',';
    out += '{';
    JsonMachineInfo(out, m.info);
    JsonBool(out, "opened", m.opened);
    JsonText(out, "open", m.open);
    out += '}';
  }
  out += ']';
  JsonLeftOut(out, d.leftOut);
  JsonField(out, "machines");
  out += '[';
  bool first = true;
  for (const MachineDiagnosis& m : d.machines) {
    if (!m.opened) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    JsonText(out, "label", m.info.label);
    JsonText(out, "serial", m.info.serial);
    JsonField(out, "exchanges");
    out += '[';
    for (std::size_t k = 0; k < m.exchanges.size(); ++k) {
      if (k != 0) out += ',';
      JsonExchange(out, m.exchanges[k]);
    }
    out += ']';
    const std::vector<std::int64_t> trips = RoundTrips(m);
    JsonField(out, "round_trip_ms");
    if (trips.empty()) {
      out += "null";
    } else {
      out += '{';
      JsonNumber(out, "quickest", Ms(trips.front()));
      JsonNumber(out, "median", Ms(trips[trips.size() / 2]));
      JsonNumber(out, "slowest", Ms(trips.back()));
      JsonField(out, "readings");
      out += std::to_string(trips.size());
      out += '}';
    }
    JsonField(out, "boundaries");
    out += '[';
    for (std::size_t k = 0; k < m.boundaries.size(); ++k) {
      if (k != 0) out += ',';
      out += '{';
      JsonNumber(out, "offset_ms", m.boundaries[k].offsetMs);
      JsonNumber(out, "uncertainty_ms", m.boundaries[k].uncertaintyMs);
      out += '}';
    }
    out += ']';
    JsonNumber(out, "boundary_spread_ms", Spread(m.boundaries));
    JsonText(out, "boundary_error", NonEmpty(m.boundaryError));
    out += '}';
  }
  out += "]}\n";
  return out;
}

}  // namespace kiv::cli
