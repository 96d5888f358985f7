// kivrtc diagnose: one report that a user on a real PC can attach to a bug report. The system
// and its clocks; every interface found and how its port opened; for each machine that opened,
// GetDevID, GetDevName and DiagnoseReadings ReadRTC exchanges read by read (sizes and times, so
// that replies in pieces, empty reads and late replies show), and the spread of a few boundary
// measurements. It never loads a password and sends nothing that sets a clock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/exchange_transcript.h"
#include "cli/machine_session.h"
#include "cli/run.h"
#include "cli/system_facts.h"

namespace kiv::cli {

inline constexpr int DiagnoseReadings = 20;
inline constexpr int DiagnoseBoundaries = 3;

struct ExchangeRecord {
  int command = 0;
  int number = 0;  // of a ReadRTC, from 1
  std::int64_t startUs = 0;
  std::vector<PortStep> steps;
  std::size_t lostSteps = 0;
  bool answered = false;  // a sound reply came, an empty one included
  std::uint32_t replyBytes = 0;
  std::optional<std::string> text;   // GetDevID, GetDevName
  std::optional<ClockRecord> clock;  // ReadRTC
  std::string diagnostic;            // what the frame check said of a reply it refused
  // After an exchange without a sound reply, what was pending at the port and taken away, so
  // that a late reply shows once and is not taken for the next exchange's.
  std::optional<std::uint32_t> drained;
};

struct MachineDiagnosis {
  MachineInfo info;
  bool opened = false;
  std::string open;  // "opened", or why not, in the words list uses
  std::vector<ExchangeRecord> exchanges;
  std::vector<OffsetMeasure> boundaries;
  std::string boundaryError;  // why a measurement failed; empty when none did
};

struct Diagnosis {
  SystemFacts system;
  ClockFacts clocks;
  std::string error;  // discovery's, when it could not list the interfaces
  std::vector<MachineDiagnosis> machines;
  std::vector<LeftOutInterface> leftOut;
};

Diagnosis Diagnose(const RunEnvironment& environment);
std::string DiagnosisText(const Diagnosis& diagnosis);
std::string DiagnosisJson(const Diagnosis& diagnosis);

}  // namespace kiv::cli
