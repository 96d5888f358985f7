#include "tests/app/support/machine_rig.h"

#include <fstream>
#include <sstream>

#include "tests/support/trace_offsets.h"

namespace kiv::test {

bool MachineRig::Start(const std::vector<std::string>& simArgs, std::string& error) {
  SimProcess::Options options;
  options.args = simArgs;
  options.trace = true;
  if (!sim_.Start(options)) {
    error = sim_.Error();
    return false;
  }
  sysroot_.emplace("KIV_RTC_SYSROOT", sim_.Sysroot());
  // The window keeps each set in the user's drift state: here, the simulator's directory.
  const std::string trace = sim_.TracePath();
  stateHome_.emplace("XDG_STATE_HOME", trace.substr(0, trace.rfind('/')) + "/state");
  return true;
}

std::vector<std::string> MachineRig::TraceLines() const {
  std::vector<std::string> lines;
  std::ifstream in(sim_.TracePath());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<TraceSet> MachineRig::Sets() const {
  std::vector<TraceSet> sets;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    TraceSet set;
    std::string date, time, command, sequence, word;
    in >> set.wallMicros >> set.machine >> date >> time >> command >> sequence;
    if (command != "SetRTCDirect") continue;
    // After the fixed fields come keywords with their values; an unknown word is passed over, and
    // without "set" setTo stays empty.
    while (in >> word) {
      if (word == "status") in >> set.status;
      if (word == "set") {
        std::string day, clock;
        in >> day >> clock;
        set.setTo = day + " " + clock;
      }
    }
    sets.push_back(set);
  }
  return sets;
}

std::vector<TraceRequest> MachineRig::Requests() const {
  std::vector<TraceRequest> requests;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    TraceRequest request;
    std::string wall, date, time, sequence;
    in >> wall >> request.machine >> date >> time >> request.command >> sequence;
    if (request.command == "-" || sequence.empty()) continue;
    request.sequence = static_cast<std::uint32_t>(std::stoul(sequence, nullptr, 16));
    requests.push_back(request);
  }
  return requests;
}

int MachineRig::CountOf(const std::string& command) const {
  int count = 0;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    std::string wall, machine, date, time, name;
    in >> wall >> machine >> date >> time >> name;
    if (name == command) ++count;
  }
  return count;
}

std::vector<double> MachineRig::OffsetsAfterSets() const {
  // The qualifier is needed: the bare name would find this member, which takes no path.
  return test::OffsetsAfterSets(sim_.TracePath());
}

std::vector<std::int64_t> MachineRig::EventTimes(const std::string& event) const {
  std::vector<std::int64_t> times;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    std::int64_t wall = 0;
    std::string machine, date, time, command, sequence, outcome;
    in >> wall >> machine >> date >> time >> command >> sequence >> outcome;
    if (command == "-" && outcome == event) times.push_back(wall);
  }
  return times;
}

}  // namespace kiv::test
