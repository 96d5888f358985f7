#include "tests/support/trace_offsets.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "timing/civil_time.h"

namespace kiv::test {

std::vector<double> OffsetsAfterSets(const std::string& tracePath) {
  std::vector<double> offsets;
  bool set = false;
  std::ifstream trace(tracePath);
  for (std::string line; std::getline(trace, line);) {
    std::istringstream in(line);
    std::int64_t wall = 0;
    std::string machine, date, time, command;
    in >> wall >> machine >> date >> time >> command;
    // A SetRTCDirect line without " set " also cancels a set still waiting for its reading.
    if (command == "SetRTCDirect") set = line.find(" set ") != std::string::npos;
    // Ten characters are HH:MM:SS, a separator and at least one digit for stoll.
    if (command != "ReadRTC" || !set || time.size() < 10) continue;
    set = false;
    std::int64_t seconds = 0;
    if (!ParseCivilSeconds((date + " " + time.substr(0, 8)).c_str(), seconds)) continue;
    const std::int64_t machineUs = seconds * MicrosPerSecond + std::stoll(time.substr(9));
    // The PC's local time as civil microseconds.
    const auto pcSecond = static_cast<std::time_t>(FloorDiv(wall, MicrosPerSecond));
    std::tm local{};
    localtime_r(&pcSecond, &local);
    // Adding the UTC offset puts wall on the same scale as machineUs; a machine 250 microseconds
    // ahead then gives 0.25.
    const std::int64_t localUs = wall + local.tm_gmtoff * MicrosPerSecond;
    offsets.push_back(static_cast<double>(machineUs - localUs) / 1000.0);
  }
  return offsets;
}

}  // namespace kiv::test
