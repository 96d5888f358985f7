// What the simulator's trace says of a machine's true clock, and the numbers of kivrtc's JSON
// report, for the tests and the benchmark that hold one against the other.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv::test {

// By machine number (index 0 unused, 1..machines): the machine's clock minus the PC's, in ms,
// at the machine's last ReadRTC line of the trace. Both clocks as the trace prints them, so
// the simulator should run with TZ=UTC.
std::vector<std::optional<double>> TrueOffsetsMs(const std::string& tracePath, int machines);

// The values of every "key": number in a JSON text, in order (nulls left out).
std::vector<double> JsonNumbers(const std::string& json, const std::string& key);
// The first "key": number of the report after character from; none when it has no such number.
std::optional<double> JsonNumber(const std::string& json, const std::string& key,
                                 std::size_t from = 0);

// The number of trace lines that hold part.
int CountInTrace(const std::string& tracePath, const std::string& part);

}  // namespace kiv::test
