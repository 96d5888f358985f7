/*
 * Turns a simulator trace and the stamped texts of a run into delay and residual figures. Trace
 * requests are grouped into stretches between clock sets, each with one machine-minus-wall offset;
 * from these come the wall times at which seconds began, which are then matched with the texts
 * shown and summarised against a goal. Wall times are microseconds since the epoch, while machine
 * times are civil times counted as if they were UTC, so an offset includes the time zone.
 */
#include "bench/app_bench_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "protocol/clock_record.h"

namespace kiv::bench {

namespace {

constexpr std::int64_t MicrosPerSecond = 1'000'000;

// Rounds toward minus infinity, where plain division truncates toward zero: -1 over 1,000,000
// gives -1, not 0. Second boundaries thus stay right for negative values.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string FormatTm(const std::tm& time) {
  ClockRecord record{};
  ClockFromLocalTime(record, time);
  char text[ClockTextSize];
  return FormatClock(record, ClockTextDate | ClockTextTime, text);
}

// "2024-07-19 08:30:00.123456" (two fields), zone-less; false when it does not read so.
#ifdef _WIN32
// The C runtime of Windows names it so.
static std::time_t timegm(std::tm* tm) {
  return _mkgmtime(tm);
}
#endif

// The fraction is read as a whole number of microseconds, so it needs all six digits: ".000123"
// gives 123. civilMicros is left untouched on failure.
bool ParseCivil(const std::string& date, const std::string& time, std::int64_t& civilMicros) {
  std::tm tm{};
  int micros = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3 ||
      std::sscanf(time.c_str(), "%d:%d:%d.%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micros) != 4)
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  civilMicros = static_cast<std::int64_t>(timegm(&tm)) * MicrosPerSecond + micros;
  return true;
}

bool ParseCivilSeconds(const std::string& date, const std::string& time, std::int64_t& seconds) {
  std::int64_t micros = 0;
  // ParseCivil insists on a fraction, so a zero one is added to a time that has none.
  if (!ParseCivil(date, time + ".0", micros)) return false;
  seconds = FloorDiv(micros, MicrosPerSecond);
  return true;
}

// Needs at least one value. With an even count it takes the upper of the middle two, so the result
// is always a measured offset.
std::int64_t Median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

std::string ClockText(std::int64_t civilSeconds) {
  const std::time_t t = static_cast<std::time_t>(civilSeconds);
  std::tm tm{};
  // The inverse of timegm in ParseCivil: no time zone is applied, as the seconds are already
  // civil.
  gmtime_r(&t, &tm);
  return FormatTm(tm);
}

// Lines that do not parse, belong to another machine or carry "-" as command are skipped, and the
// rest keep the order of the file.
std::vector<TraceRequest> ReadTrace(const std::string& path, int machine) {
  std::vector<TraceRequest> requests;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    TraceRequest r;
    int number = 0;
    std::string date, time, sequence, word;
    if (!(words >> r.wallMicros >> number >> date >> time >> r.command >> sequence)) continue;
    if (number != machine || r.command == "-") continue;
    if (!ParseCivil(date, time, r.machineMicros)) continue;
    // Unknown words are passed over. A failed read of a value leaves the stream failed, which also
    // ends this loop.
    while (words >> word) {
      if (word == "status") {
        r.hasStatus = static_cast<bool>(words >> r.status);
      } else if (word == "set") {
        std::string setDate, setTime;
        words >> setDate >> setTime;
        r.clockSet = ParseCivilSeconds(setDate, setTime, r.setSeconds);
      }
    }
    requests.push_back(r);
  }
  return requests;
}

std::vector<ClockSegment> MachineSegments(const std::vector<TraceRequest>& trace,
                                          std::int64_t runEndMicros) {
  std::vector<ClockSegment> segments;
  if (trace.empty()) return segments;
  // A request's clock is taken on its arrival, before a set it carries: a set line belongs
  // to the stretch it ends.
  std::vector<std::vector<std::int64_t>> offsets(1);
  // The first stretch is never marked as coming from a set; MachineSeconds relies on that when it
  // looks at the stretch before. Its end holds until a set moves it.
  segments.push_back({trace.front().wallMicros, runEndMicros, 0, 0, 0, false, 0});
  for (const TraceRequest& r : trace) {
    offsets.back().push_back(r.machineMicros - r.wallMicros);
    if (!r.clockSet) continue;
    segments.back().toMicros = r.wallMicros;
    // Until the requests that follow say otherwise: the new second began at the set's arrival.
    segments.push_back({r.wallMicros, runEndMicros, r.setSeconds * MicrosPerSecond - r.wallMicros,
                        0, 0, true, r.setSeconds});
    offsets.emplace_back();
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    ClockSegment& s = segments[i];
    // A set with no request after it keeps the provisional offset, with zero samples.
    if (offsets[i].empty()) continue;
    // The median keeps a few late-stamped requests from shifting the offset; spreadMicros then
    // records the largest distance from it.
    s.offsetMicros = Median(offsets[i]);
    s.samples = static_cast<int>(offsets[i].size());
    for (std::int64_t o : offsets[i])
      s.spreadMicros = std::max(s.spreadMicros, std::abs(o - s.offsetMicros));
  }
  return segments;
}

std::vector<SecondStart> MachineSeconds(const std::vector<ClockSegment>& segments,
                                        std::int64_t fromMicros, std::int64_t toMicros) {
  std::vector<SecondStart> seconds;
  // Start times outside the half-open range from fromMicros to toMicros are dropped here, so the
  // loops below need not care about it.
  const auto add = [&](std::int64_t wall, std::int64_t civilSecond, int segment) {
    if (wall >= fromMicros && wall < toMicros)
      seconds.push_back({wall, ClockText(civilSecond), segment});
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ClockSegment& s = segments[i];
    const int index = static_cast<int>(i);
    // The first boundary after the stretch begins: from 10.3 s with an offset of 0.2 s the machine
    // reads 10.5, so second 11 is next, at wall time 10.8 s.
    std::int64_t second = FloorDiv(s.fromMicros + s.offsetMicros, MicrosPerSecond) + 1;
    if (s.fromSet) {
      // A set that changed the second starts one; its natural boundaries follow a second on.
      const ClockSegment& before = segments[i - 1];
      // If the old clock already read the second that was set, the text does not change and there
      // is no new start to measure.
      if (FloorDiv(s.fromMicros + before.offsetMicros, MicrosPerSecond) != s.setSeconds)
        add(s.fromMicros, s.setSeconds, index);
      second = s.setSeconds + 1;
    }
    for (;; ++second) {
      const std::int64_t wall = second * MicrosPerSecond - s.offsetMicros;
      // A boundary exactly at the end is left to the next stretch, so it is not counted twice.
      if (wall >= s.toMicros) break;
      add(wall, second, index);
    }
  }
  return seconds;
}

std::vector<SecondStart> PcSeconds(std::int64_t fromMicros, std::int64_t toMicros) {
  std::vector<SecondStart> seconds;
  // Starts at the first whole second strictly after fromMicros: both 10.0 s and 10.3 s give 11.
  for (std::int64_t s = FloorDiv(fromMicros, MicrosPerSecond) + 1; s * MicrosPerSecond < toMicros;
       ++s) {
    // Local time from the calendar second, as the tool does: no text is turned back into a
    // time, so a daylight-saving change needs no guess.
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    localtime_r(&t, &tm);
    seconds.push_back({s * MicrosPerSecond, FormatTm(tm), 0});
  }
  return seconds;
}

// Takes the first text of the field that equals the expected one, up to three seconds late. For a
// second begun at 20.000 s, a text at 20.012 s gives 12 ms and one at 19.990 s gives -10 ms.
// Seconds without a match are counted in notShown and add no delay.
Delays MatchShown(const std::vector<SecondStart>& seconds, const std::vector<ShownText>& shown,
                  int controlId) {
  constexpr std::int64_t GiveUpMicros = 3 * MicrosPerSecond;
  Delays delays;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const SecondStart& second = seconds[i];
    // From the second before: a text shown early (a wrong offset) shows as a negative delay.
    const std::int64_t searchFrom =
        i > 0 ? seconds[i - 1].wallMicros : second.wallMicros - MicrosPerSecond;
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const ShownText& t) {
      return t.controlId == controlId && t.wallMicros >= searchFrom &&
             t.wallMicros < second.wallMicros + GiveUpMicros && t.text == second.text;
    });
    if (found == shown.end()) {
      ++delays.notShown;
      continue;
    }
    // The three vectors grow together, so one index means the same second in each;
    // SummariseSegment depends on it.
    delays.millis.push_back(static_cast<double>(found->wallMicros - second.wallMicros) / 1000.0);
    delays.segments.push_back(second.segment);
    delays.startMicros.push_back(second.wallMicros);
  }
  return delays;
}

Summary Summarise(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto rank = [&](double p) {
    // Nearest rank, without interpolation: of 60 values p50 is the 30th and p99, from 59.4 rounded
    // up, the 60th. Below 100 values p99 is therefore the maximum.
    const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(r, 1) - 1];
  };
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.max = values.back();
  return s;
}

std::int64_t PhaseMicros(std::int64_t wallMicros) {
  // Flooring keeps the phase between 0 and 999,999 even for negative input: -1 gives 999,999.
  return wallMicros - FloorDiv(wallMicros, MicrosPerSecond) * MicrosPerSecond;
}

Summary SummariseSegment(const Delays& delays, int segment) {
  std::vector<double> part;
  for (std::size_t k = 0; k < delays.millis.size(); ++k)
    if (delays.segments[k] == segment) part.push_back(delays.millis[k]);
  return Summarise(std::move(part));
}

bool PrintDelays(const char* what, const Delays& delays, double goalMs) {
  const Summary s = Summarise(delays.millis);
  std::printf("%s: p50 %.1f ms, p99 %.1f ms, max %.1f ms, count %zu", what, s.p50, s.p99, s.max,
              s.count);
  if (delays.notShown != 0) std::printf(", never shown %d", delays.notShown);
  // Having no delays at all, or a single second never shown, misses the goal however good the
  // percentiles are.
  const bool met = s.count != 0 && delays.notShown == 0 && s.p99 <= goalMs;
  std::printf("  (goal p99 <= %.0f ms: %s)\n", goalMs, met ? "goal met" : "goal missed");
  return met;
}

// Removes the time zone from the offset by rounding the set's own difference to whole minutes. A
// set 2 ms short of two hours rounds to 120 minutes; a measured offset of 7,200,001,500 us then
// leaves 1.5 ms. This holds while the set is less than half a minute off.
double ResidualMs(const ClockSegment& segment) {
  constexpr std::int64_t Minute = 60'000'000;
  const std::int64_t zone = segment.setSeconds * 1'000'000 - segment.fromMicros;
  const std::int64_t zoneMinutes = (zone >= 0 ? zone + Minute / 2 : zone - Minute / 2) / Minute;
  return static_cast<double>(segment.offsetMicros - zoneMinutes * Minute) / 1000.0;
}

bool PrintResiduals(const std::vector<ClockSegment>& segments, double goalMs) {
  std::vector<double> residuals;
  std::printf("residual after each set (machine minus PC, from the trace):");
  for (const ClockSegment& segment : segments) {
    if (!segment.fromSet) continue;
    residuals.push_back(ResidualMs(segment));
    std::printf(" %+.3f ms", residuals.back());
  }
  if (residuals.empty()) {
    std::printf(" none  (goal missed)\n");
    return false;
  }
  // The signed values are already printed; the goal judges size alone, or a large negative
  // residual would pass as small.
  for (double& r : residuals) r = r < 0 ? -r : r;
  const Summary s = Summarise(residuals);
  const bool met = s.p99 <= goalMs;
  std::printf("\n  |residual|: p50 %.3f ms, p99 %.3f ms, max %.3f ms  (goal p99 <= %.0f ms: %s)\n",
              s.p50, s.p99, s.max, goalMs, met ? "met" : "missed");
  return met;
}

}  // namespace kiv::bench
