#include "tests/cli/kivrtc_trace.h"

#include <fstream>
#include <sstream>

#include "timing/civil_time.h"

namespace kiv::test {

std::vector<std::optional<double>> TrueOffsetsMs(const std::string& tracePath, int machines) {
  std::vector<std::optional<double>> truth(static_cast<std::size_t>(machines) + 1);
  std::ifstream in(tracePath);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    long long pcUs = 0;
    int machine = 0;
    std::string date, time, command;
    fields >> pcUs >> machine >> date >> time >> command;
    // Ten characters are the least that hold a time such as 12:00:00.5, so substr(9) below always
    // has something to read.
    if (command != "ReadRTC" || machine < 1 || machine > machines || time.size() < 10) continue;
    std::int64_t seconds = 0;
    const std::string whole = date + " " + time.substr(0, 8);
    if (!ParseCivilSeconds(whole.c_str(), seconds)) continue;
    // The fraction is added as whole microseconds, which is right only with six digits: .250000
    // gives 250000.
    const std::int64_t machineUs = seconds * MicrosPerSecond + std::stoll(time.substr(9));
    // A later line overwrites an earlier one, which leaves the last reading.
    truth[static_cast<std::size_t>(machine)] = static_cast<double>(machineUs - pcUs) / 1000.0;
  }
  return truth;
}

std::vector<double> JsonNumbers(const std::string& json, const std::string& key) {
  std::vector<double> values;
  const std::string field = "\"" + key + "\":";
  for (std::size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1)) {
    const std::string rest = json.substr(at + field.size());
    // stod would throw on null; after a number it stops at the comma or bracket.
    if (!rest.starts_with("null")) values.push_back(std::stod(rest));
  }
  return values;
}

std::optional<double> JsonNumber(const std::string& json, const std::string& key,
                                 std::size_t from) {
  const std::vector<double> values = JsonNumbers(json.substr(from), key);
  if (values.empty()) return std::nullopt;
  return values.front();
}

int CountInTrace(const std::string& tracePath, const std::string& part) {
  std::ifstream in(tracePath);
  int count = 0;
  for (std::string text; std::getline(in, text);) count += text.find(part) != std::string::npos;
  return count;
}

}  // namespace kiv::test
