// What app_bench makes of its run: the simulated machine's trace turned into the machine's
// second boundaries on the wall clock, the PC's second boundaries, and the delay from each
// boundary to the moment the window showed that second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::bench {

// One text the window put into a field, with CLOCK_REALTIME at that moment.
struct ShownText {
  std::int64_t wallMicros = 0;
  int controlId = 0;
  std::string text;
};

// One request line of the trace.
struct TraceRequest {
  std::int64_t wallMicros = 0;
  std::int64_t machineMicros = 0;  // the machine's clock, zone-less civil microseconds
  std::string command;
  bool hasStatus = false;
  std::uint32_t status = 0;
  bool clockSet = false;
  std::int64_t setSeconds = 0;  // civil seconds the clock was set to
};

// Request lines of the given machine; event lines are passed over.
std::vector<TraceRequest> ReadTrace(const std::string& path, int machine);

// A stretch of the run over which the machine's clock ran undisturbed: between two sets.
struct ClockSegment {
  std::int64_t fromMicros = 0;    // wall clock; the set that began it (or the first request)
  std::int64_t toMicros = 0;      // the next set, or the end of the run
  std::int64_t offsetMicros = 0;  // machine clock minus wall clock
  std::int64_t spreadMicros = 0;  // the largest distance of one request's offset from it
  int samples = 0;
  bool fromSet = false;
  std::int64_t setSeconds = 0;  // with fromSet: the second the set began
};

// The machine's clock from its trace: the offset of each stretch is the median of the
// requests' own offsets, so that a late trace line moves nothing.
std::vector<ClockSegment> MachineSegments(const std::vector<TraceRequest>& trace,
                                          std::int64_t runEndMicros);

// A clock's second that began at wallMicros, as the field should show it.
struct SecondStart {
  std::int64_t wallMicros = 0;
  std::string text;
  int segment = 0;
};

// The machine's seconds that began within [fromMicros, toMicros): its natural boundaries, and
// a set that changed the second.
std::vector<SecondStart> MachineSeconds(const std::vector<ClockSegment>& segments,
                                        std::int64_t fromMicros, std::int64_t toMicros);
// The PC's seconds (local time) that began within [fromMicros, toMicros).
std::vector<SecondStart> PcSeconds(std::int64_t fromMicros, std::int64_t toMicros);

// The delay from each second's start to the first text of the field that shows it.
struct Delays {
  std::vector<double> millis;
  std::vector<int> segments;              // of each delay
  std::vector<std::int64_t> startMicros;  // the second's start, of each delay
  int notShown = 0;
};
Delays MatchShown(const std::vector<SecondStart>& seconds, const std::vector<ShownText>& shown,
                  int controlId);

struct Summary {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  std::size_t count = 0;
};
// Nearest-rank percentiles.
Summary Summarise(std::vector<double> values);

// The text of a zone-less civil second as the window formats it.
std::string ClockText(std::int64_t civilSeconds);

// After a set: the machine's clock minus the PC's local time over that stretch, in ms. The
// PC's zone offset, a whole number of minutes, is what lies between the set's second and the
// moment it arrived (within half a minute of that second's start).
double ResidualMs(const ClockSegment& segment);

// The residuals of every stretch that a set began, printed with their summary and the verdict
// against goalMs (p99); true when there was one and it was met.
bool PrintResiduals(const std::vector<ClockSegment>& segments, double goalMs);

// Where in its second a wall-clock moment falls, in microseconds.
std::int64_t PhaseMicros(std::int64_t wallMicros);

// The delays of one stretch of the machine's clock (an index into MachineSegments).
Summary SummariseSegment(const Delays& delays, int segment);

// One line of the delays' figures and their verdict; true when every second was shown and
// the p99 met goalMs.
bool PrintDelays(const char* what, const Delays& delays, double goalMs);

}  // namespace kiv::bench
