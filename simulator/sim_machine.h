// The machine model: what one simulated machine answers to each sound request, faults
// included. No I/O; the caller hands it requests and takes its reply frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/frame_codec.h"
#include "simulator/machine_clock.h"
#include "simulator/machine_settings.h"
#include "simulator/request_frame.h"

namespace kiv {

// The statuses of SetRTCDirect; the tool counts only 0 as done.
enum SetClockStatus : std::uint32_t {
  SetClockOk = 0,
  SetClockNotUnsealed = 1,      // not sealed under this machine's password
  SetClockBadData = 2,          // not a 257-byte block, or it does not hold 9 bytes
  SetClockBadDateTime = 3,      // month, day, hour, minute or second out of range
  SetClockWeekdayMismatch = 4,  // the weekday is not the one of that date
};

// What became of one request, for the reply queue and the trace.
struct Answer {
  std::size_t replyLength = 0;  // 0: no reply
  bool hasStatus = false;       // SetRTCDirect: status is what was (or would be) replied
  std::uint32_t status = 0;
  bool unknownCommand = false;
  bool unplug = false;              // this request unplugs the machine
  unsigned faults = 0;              // FaultBit()s of the faults that shaped this answer
  std::int64_t clockAtArrival = 0;  // civil microseconds
  bool clockSet = false;
  std::int64_t setSeconds = 0;
};

class SimMachine {
 public:
  explicit SimMachine(const MachineSettings& settings);

  void Start(std::int64_t civilMicros, std::int64_t steadyMicros);

  // Answers one sound request that arrived at arrivalSteady, building its reply frame (if
  // one is due) in reply.
  Answer Handle(const RequestView& request, std::int64_t arrivalSteady,
                std::span<std::uint8_t, ReplyFrameMax> reply);

  // False once the stop-reading fault has taken effect or the machine is unplugged.
  bool Reading() const;
  bool Unplugged() const { return unplugged_; }
  // Plugged in again: it reads and answers afresh (the request-counting faults start over);
  // the clock runs on, as on its battery.
  void PlugIn() {
    unplugged_ = false;
    requests_ = 0;
  }
  std::uint32_t Requests() const { return requests_; }
  const MachineClock& Clock() const { return clock_; }
  const MachineSettings& Settings() const { return settings_; }

 private:
  std::uint32_t SetClock(std::span<const std::uint8_t> payload, std::int64_t arrivalSteady,
                         Answer& answer);

  MachineSettings settings_;
  std::string password_;  // what it unseals under: the setting, or another for the fault
  MachineClock clock_;
  std::uint32_t requests_ = 0;
  std::uint32_t readings_ = 0;
  bool unplugged_ = false;
};

}  // namespace kiv
