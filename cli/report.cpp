#include "cli/report.h"

#include <cstdio>

#include "cli/drift_report.h"
#include "cli/json_text.h"
#include "cli/safe_text.h"

namespace kiv::cli {

namespace {

// A machine on Windows has no device node; its label stands alone.
std::string Head(const MachineInfo& info) {
  // With a node this gives "USB000 /dev/usb/lp0", without one just "USB000", with no trailing
  // space.
  std::string head = info.label;
  if (!info.node.empty()) head += ' ';
  AppendDisplayText(head, info.node);
  return head;
}

// The sign is printed for positive offsets too: 1.25 with an uncertainty of 0.3 gives "+1.250 ms
// +/- 0.300 ms".
std::string Offset(const OffsetMeasure& measure) {
  return FormatNumber("%+.3f ms", measure.offsetMs) +
         FormatNumber(" +/- %.3f ms", measure.uncertaintyMs);
}

// Both keys are written even without a measurement, each with null, so a reader can count on
// finding them.
void JsonOffset(std::string& out, const char* offsetKey, const char* uncertaintyKey,
                const std::optional<OffsetMeasure>& m) {
  JsonNumber(out, offsetKey, m ? std::optional(m->offsetMs) : std::nullopt);
  JsonNumber(out, uncertaintyKey, m ? std::optional(m->uncertaintyMs) : std::nullopt);
}

void JsonMachine(std::string& out, Command command, const MachineResult& r) {
  out += '{';
  // A state kept of a machine that is not plugged in names where it was last seen.
  JsonMachineInfo(out, r.info, r.pluggedIn);
  JsonField(out, "ok");
  out += r.failure.Failed() ? "false" : "true";
  JsonText(out, "failure", NonEmpty(r.failure.kind));
  JsonText(out, "error", NonEmpty(r.failure.text));
  // Every command that reaches the machine tells how it found it; drift sends nothing.
  if (command != Command::Drift) JsonText(out, "state", std::string(MachineState(r)));
  switch (command) {
    case Command::List:
      JsonText(out, "reason", NonEmpty(r.failure.reason));
      JsonText(out, "device_id", r.deviceId);
      JsonText(out, "name", r.name);
      AppendListDriftJson(out, r);
      break;
    case Command::Read: {
      JsonText(out, "clock", IsoClockText(r.clock));
      JsonField(out, "weekday");
      out += r.clock ? std::to_string(r.clock->weekday) : "null";
      JsonField(out, "calib");
      out += r.clock ? std::to_string(int{r.clock->calib}) : "null";
      break;
    }
    case Command::Offset:
      JsonOffset(out, "offset_ms", "uncertainty_ms", r.offset);
      break;
    case Command::Sync:
      JsonOffset(out, "before_ms", "before_uncertainty_ms", r.sync.before);
      JsonBool(out, "set", r.sync.set);
      JsonField(out, "sets");
      out += std::to_string(r.sync.sets);
      JsonOffset(out, "residual_ms", "residual_uncertainty_ms", r.sync.residual);
      break;
    case Command::Reset:
      JsonBool(out, "set", r.reset);
      break;
    case Command::Drift:
      JsonBool(out, "plugged_in", r.pluggedIn);
      AppendDriftJson(out, r);
      break;
    case Command::Help:
    case Command::Version:
    case Command::Diagnose:
      break;
  }
  out += '}';
}

}  // namespace

const char* MachineState(const MachineResult& r) {
  const std::string& kind = r.failure.kind;
  if (kind == "in-use" || kind == "unplugged" || kind == "cannot-open" || kind == "no-answer")
    return kind.c_str();
  return "answers";
}

std::optional<std::string> IsoClockText(const std::optional<ClockRecord>& clock) {
  if (!clock) return std::nullopt;
  char iso[32];
  FormatIsoClock(*clock, iso);
  return iso;
}

std::string ClockText(const ClockRecord& record) {
  char iso[32];
  FormatIsoClock(record, iso);
  return std::string(iso) + " " + WeekdayName(record.weekday) + " calib " +
         std::to_string(int{record.calib});
}

// Takes any number: 0 is Sunday and 6 Saturday, the fault value has its own name, and another
// value such as 7 gives "no-weekday" instead of reading past the table.
const char* WeekdayName(unsigned weekday) {
  static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  if (weekday < 7) return names[weekday];
  return weekday == ClockFaultWeekday ? "clock-fault" : "no-weekday";
}

std::string MachineLine(const MachineInfo& info) {
  std::string line = Head(info) + " serial ";
  AppendDisplayText(line, info.serial);
  return line;
}

std::string MachineReportText(Command command, const MachineResult& r) {
  std::string out;
  if (command == Command::List) {
    out += Head(r.info) + ": ";
    const std::string state = MachineState(r);
    if (state == "answers")
      out += "answers";
    else if (state == "no-answer")
      out += "does not answer";
    else if (state == "in-use")
      out += "in use";
    else if (state == "unplugged")
      out += "unplugged";
    else
      out += "cannot be opened (" + r.failure.reason + ")";
    if ((state == "cannot-open" || state == "in-use") && !r.failure.text.empty()) {
      // The window's sentence: what stands in the way and what to do.
      out += "\n  why        ";
      AppendDisplayText(out, r.failure.text);
    }
    out += "\n  interface  ";
    AppendDisplayText(out, r.info.interfacePath);
    out += "\n  serial     ";
    AppendDisplayText(out, r.info.serial);
    if (r.deviceId) {
      out += "\n  device ID  ";
      AppendDisplayText(out, *r.deviceId);
    }
    if (r.name) {
      out += "\n  name       ";
      AppendDisplayText(out, *r.name);
    }
    return out;
  }
  if (r.failure.Failed()) return out;
  out += Head(r.info) + (r.pluggedIn ? ": " : " (not plugged in): ");
  switch (command) {
    case Command::Read:
      out += ClockText(*r.clock);
      break;
    case Command::Offset:
      out += "offset " + Offset(*r.offset);
      break;
    case Command::Sync:
      if (r.sync.before) out += "offset " + Offset(*r.sync.before) + "; ";
      out += r.sync.set ? "set; residual " + Offset(*r.sync.residual) : "within limit, not set";
      if (r.sync.sets > 1) out += " (set twice)";
      break;
    case Command::Reset:
      out += "reset to 2001-01-01T00:00:00";
      break;
    case Command::Drift:
      out += DriftText(r);
      break;
    default:
      break;
  }
  return out;
}

std::string TextReport(Command command, const std::vector<MachineResult>& results) {
  std::string out;
  for (const MachineResult& r : results) {
    const std::string text = MachineReportText(command, r);
    if (!text.empty()) out += text + '\n';
  }
  return out;
}

// The counterpart of MachineReportText: outside a listing, a machine that failed has its text here
// and nothing in the report.
std::string MachineErrorText(Command command, const MachineResult& r) {
  std::string out;
  // A listing shows the state of each machine; it is no error of the run.
  if (!r.failure.Failed() || command == Command::List) return out;
  out += Head(r.info) + ": " + r.failure.text;
  // Only a clock fault shows the record. With another failure, a record that was read before it
  // would look like the cause.
  if (r.clock && r.failure.kind == "clock-fault") out += " at " + ClockText(*r.clock);
  // A machine can fail after its clock was written. The user must then learn that the clock has
  // changed although the run reports an error.
  if (r.sync.set) out += " (the clock was set)";
  return out;
}

std::string ErrorLines(Command command, const std::vector<MachineResult>& results) {
  std::string out;
  for (const MachineResult& r : results) {
    const std::string text = MachineErrorText(command, r);
    if (!text.empty()) out += "kivrtc: " + text + '\n';
  }
  return out;
}

// The first two reasons are worded here; for Unusable the switch falls out to the detail that came
// with the interface.
std::string LeftOutReason(const LeftOutInterface& leftOut) {
  switch (leftOut.why) {
    case LeftOutInterface::Why::TableFull:
      return "no room is left in the port table";
    case LeftOutInterface::Why::PathTooLong:
      return "its interface path is longer than " + std::to_string(InterfacePathSize - 1) +
             " characters";
    case LeftOutInterface::Why::Unusable:
      break;
  }
  return leftOut.detail;
}

std::string LeftOutText(const LeftOutInterface& leftOut) {
  std::string out = "left out ";
  AppendDisplayText(out, leftOut.interfacePath);
  out += ": ";
  // The reason may be a detail text from elsewhere, so it goes through the same display filter as
  // the path. JsonReport takes it unfiltered and writes it as a JSON string.
  AppendDisplayText(out, LeftOutReason(leftOut));
  return out;
}

std::string LeftOutLines(const std::vector<LeftOutInterface>& leftOut) {
  std::string out;
  for (const LeftOutInterface& item : leftOut) out += "kivrtc: " + LeftOutText(item) + '\n';
  return out;
}

std::string JsonReport(std::optional<Command> command, const std::vector<MachineResult>& results,
                       int exitCode, const std::string& error,
                       const std::vector<LeftOutInterface>& leftOut) {
  std::string out = "{";
  JsonField(out, "kivrtc");
  out += std::to_string(JsonShapeVersion);
  JsonText(out, "command",
           command ? std::optional<std::string>(CommandName(*command)) : std::nullopt);
  JsonField(out, "exit_code");
  out += std::to_string(exitCode);
  JsonText(out, "error", NonEmpty(error));
  JsonField(out, "machines");
  out += '[';
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i != 0) out += ',';
    JsonMachine(out, command.value_or(Command::List), results[i]);
  }
  out += ']';
  JsonLeftOut(out, leftOut);
  out += "}\n";
  return out;
}

void JsonMachineInfo(std::string& out, const MachineInfo& info, bool pluggedIn) {
  JsonField(out, "port");
  out += pluggedIn ? std::to_string(info.portNumber) : "null";
  JsonText(out, "label", info.label);
  JsonText(out, "node", NonEmpty(info.node));
  JsonText(out, "interface", info.interfacePath);
  JsonText(out, "serial", info.serial);
  JsonText(out, "product", info.productId);
}

void JsonLeftOut(std::string& out, const std::vector<LeftOutInterface>& leftOut) {
  JsonField(out, "left_out");
  out += '[';
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    if (i != 0) out += ',';
    out += '{';
    JsonText(out, "interface", leftOut[i].interfacePath);
    JsonText(out, "reason", LeftOutReason(leftOut[i]));
    out += '}';
  }
  out += ']';
}

}  // namespace kiv::cli
