#include "simulator/trace_log.h"

#include <algorithm>
#include <cinttypes>

#include "protocol/command_exchange.h"
#include "protocol/text_appender.h"
#include "timing/civil_time.h"

namespace kiv {

namespace {

class LineWriter {
 public:
  explicit LineWriter(std::span<char> line) : line_(line), text_(line) {}
  template <typename... Values>
  void Add(const char* format, Values... values) {
    text_.Add(format, values...);
  }
  void Text(const char* text) { Add("%s", text); }
  // Keeps the newline even when the text was cut.
  std::size_t Finish() {
    if (line_.size() < 2) return 0;
    // Two bytes are kept for the newline and the terminating NUL: of 320 bytes at most 318 are
    // text, and the returned length, which leaves out the NUL, is at most 319.
    std::size_t used = std::min(text_.Length(), line_.size() - 2);
    line_[used++] = '\n';
    line_[used] = '\0';
    return used;
  }

 private:
  std::span<char> line_;
  TextAppender text_;
};

void AddHead(LineWriter& w, int machine, std::int64_t wallMicros, std::int64_t civilMicros) {
  char clock[CivilTextSize];
  w.Add("%" PRId64 " %d %s", wallMicros, machine, FormatCivilMicros(civilMicros, clock));
}

}  // namespace

std::size_t FormatRequestLine(std::span<char> line, int machine, std::int64_t wallMicros,
                              int command, std::uint32_t sequence, const Answer& answer,
                              bool dropped) {
  LineWriter w(line);
  AddHead(w, machine, wallMicros, answer.clockAtArrival);
  if (const char* name = CommandName(command))
    w.Add(" %s", name);
  else
    w.Add(" %d", command);
  w.Add(" %08" PRIx32, sequence);
  // A status is shown just when a reply carried it; with replyLength 0 the line says no-reply even
  // if hasStatus is set.
  if (answer.replyLength != 0 && answer.hasStatus)
    w.Add(" status %" PRIu32, answer.status);
  else
    w.Text(answer.replyLength != 0 ? " replied" : " no-reply");
  if (answer.unknownCommand) w.Text(" unknown-command");
  if (answer.clockSet) {
    char set[CivilTextSize];
    w.Add(" set %s", FormatCivilSeconds(answer.setSeconds, set));
  }
  if (dropped) w.Text(" dropped");
  // faults is a bit set indexed by FaultKind: for the value 5, kinds 0 and 2 are named, the first
  // after " fault=", the second after a comma.
  const char* separator = " fault=";
  for (unsigned k = 0; k < FaultKindCount; ++k) {
    if ((answer.faults & (1u << k)) == 0) continue;
    w.Add("%s%s", separator, FaultName(static_cast<FaultKind>(k)));
    separator = ",";
  }
  return w.Finish();
}

std::size_t FormatEventLine(std::span<char> line, int machine, std::int64_t wallMicros,
                            std::int64_t machineCivilMicros, const char* event) {
  LineWriter w(line);
  AddHead(w, machine, wallMicros, machineCivilMicros);
  w.Add(" - - %s", event);
  return w.Finish();
}

std::size_t FormatStopLine(std::span<char> line, std::int64_t wallMicros, std::uint64_t maxBytes) {
  LineWriter w(line);
  w.Add("%" PRId64 " - - - - - trace stops here: --trace-max-bytes %" PRIu64 " reached", wallMicros,
        maxBytes);
  return w.Finish();
}

// With a limit of 1024 and lines of 100 bytes, a line still goes in at written_ 604 (604 + 100 +
// 320 = 1024); at 704 the closing line takes its place.
void TraceLog::Write(std::int64_t wallMicros, const char* line, std::size_t length) {
  if (out_ == nullptr || stopped_) return;
  // The closing line is never longer than a line, so TraceLineSize keeps its room.
  if (written_ + length + TraceLineSize > maxBytes_) {
    char stop[TraceLineSize];
    const std::size_t used = FormatStopLine(stop, wallMicros, maxBytes_);
    if (written_ + used <= maxBytes_) std::fwrite(stop, 1, used, out_);
    // Set even when the closing line did not fit, so that no later, shorter line can follow the
    // gap.
    stopped_ = true;
    pending_ = true;
    return;
  }
  std::fwrite(line, 1, length, out_);
  written_ += length;
  pending_ = true;
}

void TraceLog::Flush() {
  if (out_ == nullptr || !pending_) return;
  std::fflush(out_);
  pending_ = false;
}

void TraceLog::Request(int machine, const Instant& arrival, int command, std::uint32_t sequence,
                       const Answer& answer, bool dropped) {
  if (out_ == nullptr) return;
  char line[TraceLineSize];
  // Here line is just an address, so the order in which the arguments are evaluated does not
  // matter: the text is complete before Write runs.
  Write(arrival.wallMicros, line,
        FormatRequestLine(line, machine, arrival.wallMicros, command, sequence, answer, dropped));
}

void TraceLog::Event(int machine, const Instant& at, std::int64_t machineCivilMicros,
                     const char* event) {
  if (out_ == nullptr) return;
  char line[TraceLineSize];
  Write(at.wallMicros, line,
        FormatEventLine(line, machine, at.wallMicros, machineCivilMicros, event));
}

}  // namespace kiv
