// Where the machine's second starts, against the PC's clock, and setting it there.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/machine_session.h"
#include "cli/pc_clock.h"
#include "protocol/clock_record.h"

namespace kiv::cli {

// Between readings while looking for the machine's second boundary.
inline constexpr std::int64_t BoundaryPollUs = 250;
// A boundary search gives up when the reading has not changed for this long.
inline constexpr std::int64_t BoundarySearchUs = 1300000;
// How long before the expected boundary the search after a set starts.
inline constexpr std::int64_t VerifyLeadUs = 30000;

// One reading of the machine's clock, with the PC's clock just before and after.
struct TimedReading {
  ClockRecord record{};
  std::int64_t sentUs = 0;
  std::int64_t receivedUs = 0;
};

// The machine's clock minus the PC's, both as local wall-clock time.
struct OffsetMeasure {
  double offsetMs = 0;
  double uncertaintyMs = 0;  // the boundary lies within offset +/- this
  ClockRecord after{};       // the first reading of the new second
};

// A reading with its time stamps; nullopt with failure set when there was no answer or the
// clock reported a fault.
std::optional<TimedReading> ReadTimed(Link& link, PcClock& clock, Failure& failure);

// Reads from startUs at BoundaryPollUs until the reading moves on by one second, and
// compares that boundary with the PC's clock.
std::optional<OffsetMeasure> MeasureOffset(Link& link, PcClock& clock, std::int64_t startUs,
                                           Failure& failure);

struct SyncPlan {
  int phaseMs = 0;  // where in the PC's second the new record is sent
  std::optional<int> ifOffMs;
};

struct SyncOutcome {
  std::optional<OffsetMeasure> before;  // with --if-off only
  bool set = false;
  int sets = 0;  // a set that missed its aim by more than 2 ms is sent once more
  std::optional<OffsetMeasure> residual;
};

// Sets the machine's clock at the plan's point of the PC's second, then measures the offset
// that is left; when that misses the aim (0, or minus the phase) by more than 2 ms, once more.
// The key is the ClockSetPassword.
bool SyncClock(Link& link, PcClock& clock, ClockSource& localTime, std::string_view key,
               const SyncPlan& plan, SyncOutcome& outcome, Failure& failure);

// Sends a record at once (reset); true when the machine took it.
bool SetRecord(Link& link, std::string_view key, const ClockRecord& record, Failure& failure);

// "2024-07-19T08:30:00"; numbers as they came when they are out of range.
void FormatIsoClock(const ClockRecord& record, char (&text)[32]);

}  // namespace kiv::cli
