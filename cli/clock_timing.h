// Where the machine's second starts, against the PC's clock, and setting it there. Every
// deadline and sleep runs on the PC's steady clock; its wall clock only places the machine's
// boundary, and a step of it during a measurement makes the measurement be taken again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "cli/machine_session.h"
#include "protocol/clock_record.h"
#include "timing/pc_clock.h"

namespace kiv::cli {

// Between readings while looking for the machine's second boundary where it is expected.
inline constexpr std::int64_t BoundaryPollUs = 250;
// Between readings while the boundary is not known yet: far from it, polls only cost CPU.
inline constexpr std::int64_t CoarsePollUs = 10000;
// A boundary search gives up when the reading has not changed for this long.
inline constexpr std::int64_t BoundarySearchUs = 1300000;
// How long before the expected boundary the search after a set starts.
inline constexpr std::int64_t VerifyLeadUs = 30000;

// A measurement that is done waits at most this long for the fine searches still under way in
// this process when they and it are at least as many as its CPUs: what its thread does next
// (closing the port, reporting) would take a CPU just as their machines' seconds turn, most
// often together.
inline constexpr std::int64_t QuietWaitUs = 30000;

// The most a machine's offset or sync takes, from the start of its work; what does not fit
// fails that machine. A boundary search needs up to a second and a reading up to 500 ms.
inline constexpr std::int64_t OffsetLimitUs = 2500000;
// A sync: the wait for the PC's next second, the set, a second to see the machine's next
// boundary, and room for the set to be sent once more.
inline constexpr std::int64_t SyncLimitUs = 4500000;
// The default of --tolerance.
inline constexpr int DefaultToleranceMs = 10;

// The steady time by which a machine's work must be done, and its limit in words.
struct Deadline {
  std::int64_t steadyUs = 0;
  std::int64_t limitUs = 0;
};

// One reading of the machine's clock, with the PC's steady clock just before and after.
struct TimedReading {
  ClockRecord record{};
  std::int64_t sentUs = 0;
  std::int64_t receivedUs = 0;
};

// The machine's clock minus the PC's, both as local wall-clock time.
struct OffsetMeasure {
  double offsetMs = 0;
  double uncertaintyMs = 0;           // the boundary lies within offset +/- this
  ClockRecord after{};                // the first reading of the new second
  PcInstant began{};                  // the PC's clocks as the measurement began
  std::int64_t boundarySteadyUs = 0;  // the boundary on the PC's steady clock
};

// A fine boundary search under way in this process, for as long as this lives. While they are
// at least as many as the process's CPUs, their polls only sleep: a thread that spins holds the
// CPU that another one's poll needs.
class FineSearch {
 public:
  FineSearch();
  ~FineSearch();
  FineSearch(const FineSearch&) = delete;
  FineSearch& operator=(const FineSearch&) = delete;
  static int UnderWay();
};

// A reading with its time stamps; nullopt with failure set when there was no answer, the
// clock reported a fault or the deadline came first. Its reply time limit ends at the deadline.
std::optional<TimedReading> ReadTimed(Link& link, PcClock& clock, const Deadline& deadline,
                                      Failure& failure);

// Whether the boundary is expected within VerifyLeadUs of the start (a set's residual).
enum class BoundaryNear { Unknown, Expected };

// From the steady time start, reads until the reading moves on by one second, and compares
// that boundary with the PC's wall clock; taken once more when that was stepped meanwhile.
// Where the boundary is expected the reads come every BoundaryPollUs; otherwise every
// CoarsePollUs, and the machine's next boundary, a second later, is then looked for every
// BoundaryPollUs within a few milliseconds (so an offset takes one to two seconds). The reads
// keep to that beat from the search's first one, so a late wake-up does not delay the next.
// Then, when the other fine searches and this one crowd the CPUs, it waits for them (QuietWaitUs
// at most).
std::optional<OffsetMeasure> MeasureOffset(Link& link, PcClock& clock, std::int64_t start,
                                           const Deadline& deadline, Failure& failure,
                                           BoundaryNear near = BoundaryNear::Unknown);

struct SyncPlan {
  int phaseMs = 0;  // where in the PC's second the new record is sent
  std::optional<int> ifOffMs;
  int toleranceMs = DefaultToleranceMs;
};

struct SyncOutcome {
  std::optional<OffsetMeasure> before;  // with --if-off only
  bool set = false;
  int sets = 0;  // a set that missed its aim by more than 2 ms is sent once more
  // The PC's time at which the last set sent was to start the machine's new second.
  std::optional<std::int64_t> sentAtUs;
  std::optional<OffsetMeasure> residual;
};

// Sets the machine's clock at the plan's point of the PC's second, then measures the offset
// that is left; when that misses the aim (0, or minus the phase) by more than 2 ms, once more.
// Succeeds only when the residual, with its uncertainty, lies within the tolerance of the aim.
// The key is the ClockSetPassword. Done by the steady time start + SyncLimitUs (plus
// OffsetLimitUs with ifOffMs). beforeSet, when given, is called once when the clock is to be
// set, before the set is planned.
bool SyncClock(Link& link, PcClock& clock, ClockSource& localTime, std::string_view key,
               const SyncPlan& plan, SyncOutcome& outcome, Failure& failure,
               const std::function<void()>& beforeSet = {});

// Sends a record at once (reset); true when the machine took it.
bool SetRecord(Link& link, std::string_view key, const ClockRecord& record, Failure& failure);

// "2024-07-19T08:30:00"; numbers as they came when they are out of range.
void FormatIsoClock(const ClockRecord& record, char (&text)[32]);

}  // namespace kiv::cli
