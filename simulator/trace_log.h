// The trace: one line per request received, and a line per event of the link, so that
// benchmarks and tests can see when the tool read and set the clock.
//
//   <wall us> <machine> <YYYY-MM-DD> <HH:MM:SS.ffffff> <command> <sequence> <outcome>
//
// wall us: CLOCK_REALTIME in microseconds when the read that carried the request returned;
// machine: its number; then the machine's own clock at that moment; command: ReadRTC,
// GetDevID, GetDevName, SetRTCDirect or the number; sequence: 8 hex digits. outcome:
// "replied", "status N" (SetRTCDirect) or "no-reply", then " unknown-command",
// " set YYYY-MM-DD HH:MM:SS" (the clock was set), " dropped" (reply queue full) and
// " fault=a,b" (the faults that shaped the answer), as they apply. Event lines carry "-"
// for command and sequence and the event as outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "simulator/sim_machine.h"
#include "simulator/time_source.h"

namespace kiv {

inline constexpr std::size_t TraceLineSize = 320;
inline constexpr std::uint64_t TraceMaxBytesDefault = 64ull << 20;
// A limit leaves room for the longest line and the closing line.
inline constexpr std::uint64_t TraceMaxBytesMin = 1024;

// Returns the length of the line written (with its newline) into line.
std::size_t FormatRequestLine(std::span<char> line, int machine, std::int64_t wallMicros,
                              int command, std::uint32_t sequence, const Answer& answer,
                              bool dropped);
std::size_t FormatEventLine(std::span<char> line, int machine, std::int64_t wallMicros,
                            std::int64_t machineCivilMicros, const char* event);

// The closing line of a trace that reached its limit.
std::size_t FormatStopLine(std::span<char> line, std::int64_t wallMicros, std::uint64_t maxBytes);

// Writes the lines to a file; with no file it writes nothing. Lines are flushed by Flush,
// which the server calls before it waits again: a reader sees each line within
// microseconds, and the write stays off the path of the reply. The file holds at most
// maxBytes: when a line and the closing line would not both fit, the closing line is written
// instead and nothing after it.
class TraceLog {
 public:
  explicit TraceLog(std::FILE* out, std::uint64_t maxBytes = TraceMaxBytesDefault)
      : out_(out), maxBytes_(maxBytes) {}

  // Starts counting from an empty file.
  void Attach(std::FILE* out, std::uint64_t maxBytes = TraceMaxBytesDefault) {
    out_ = out;
    maxBytes_ = maxBytes;
    written_ = 0;
    stopped_ = false;
  }

  void Flush();

  void Request(int machine, const Instant& arrival, int command, std::uint32_t sequence,
               const Answer& answer, bool dropped);
  void Event(int machine, const Instant& at, std::int64_t machineCivilMicros, const char* event);

 private:
  void Write(std::int64_t wallMicros, const char* line, std::size_t length);

  std::FILE* out_;
  std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
  bool pending_ = false;
};

}  // namespace kiv
