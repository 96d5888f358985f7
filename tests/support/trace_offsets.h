// What the simulator's trace says of the sets a tool made: the machine's clock against the PC's
// local time at the first reading after each.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

// After each SetRTCDirect that set the clock, the machine's clock minus the PC's local time at
// its next ReadRTC, in ms (none when no reading followed).
std::vector<double> OffsetsAfterSets(const std::string& tracePath);

}  // namespace kiv::test
