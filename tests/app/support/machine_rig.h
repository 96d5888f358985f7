// The machines a window scenario runs against: kiv-rtc-sim in a temporary sysroot with the
// scenario's own arguments, the port layer pointed at it, and the simulator's trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/support/scoped_env.h"
#include "tests/support/sim_process.h"

namespace kiv::test {

// One SetRTCDirect the simulated machine received.
struct TraceSet {
  std::int64_t wallMicros = 0;
  int machine = 0;
  std::uint32_t status = 0;
  std::string setTo;  // "YYYY-MM-DD HH:MM:SS", empty when the clock was not set
};

// One request a simulated machine received, in the order of the trace.
struct TraceRequest {
  int machine = 0;
  std::string command;
  std::uint32_t sequence = 0;
};

class MachineRig {
 public:
  // False with error set when the simulator did not come up. Sets KIV_RTC_SYSROOT for the
  // rig's lifetime.
  bool Start(const std::vector<std::string>& simArgs, std::string& error);
  std::vector<TraceSet> Sets() const;
  std::vector<TraceRequest> Requests() const;
  // Requests of one command name ("ReadRTC", "GetDevID", ...) in the trace.
  int CountOf(const std::string& command) const;
  // After each SetRTCDirect that set the clock, the machine's clock minus the PC's local time
  // at its next ReadRTC, in ms (none when no reading followed).
  std::vector<double> OffsetsAfterSets() const;
  // Wall times (microseconds) of the trace's event lines of one kind ("plugged", ...).
  std::vector<std::int64_t> EventTimes(const std::string& event) const;

 private:
  std::vector<std::string> TraceLines() const;

  SimProcess sim_;
  std::optional<ScopedEnv> sysroot_;
  std::optional<ScopedEnv> stateHome_;
};

}  // namespace kiv::test
