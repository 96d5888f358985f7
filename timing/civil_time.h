// Calendar arithmetic for the machine's clock. Civil time has no time zone: seconds since
// 1970-01-01 00:00:00 on the proleptic Gregorian calendar, as a wall clock would read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/clock_record.h"

namespace kiv {

inline constexpr std::int64_t MicrosPerSecond = 1000000;

struct CivilDateTime {
  std::int64_t year;
  unsigned month;    // 1-12
  unsigned day;      // 1-31
  unsigned hour;     // 0-23
  unsigned minute;   // 0-59
  unsigned second;   // 0-59
  unsigned weekday;  // 0 = Sunday
};

bool IsLeapYear(std::int64_t year);
// 0 for a month outside 1-12.
unsigned DaysInMonth(std::int64_t year, unsigned month);
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
CivilDateTime CivilFromSeconds(std::int64_t seconds);

// Rounds towards minus infinity, so a phase before 1970 is still 0 to 999999.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// What a record to be set holds, judged as a date and time.
enum class RecordValidity { Valid, BadDateTime, WeekdayMismatch };

// Valid when month, day (leap years included), hour, minute and second are in range and
// the weekday is the one of that date. civilSeconds is the record's time unless the date and
// time are out of range (BadDateTime), when it is left alone.
RecordValidity CheckClockRecord(const ClockRecord& record, std::int64_t& civilSeconds);

// The record of a civil time, with its weekday; the year keeps its low 16 bits.
ClockRecord RecordFromCivilSeconds(std::int64_t seconds, std::int8_t calib);

// "YYYY-MM-DD HH:MM:SS.ffffff" into text (27 bytes with the terminator for 4-digit years).
inline constexpr std::size_t CivilTextSize = 40;
char* FormatCivilMicros(std::int64_t civilMicros, char (&text)[CivilTextSize]);
// "YYYY-MM-DD HH:MM:SS".
char* FormatCivilSeconds(std::int64_t civilSeconds, char (&text)[CivilTextSize]);

// Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS"; false when it is not a valid one.
bool ParseCivilSeconds(const char* text, std::int64_t& civilSeconds);

// The PC's local time (the C runtime's localtime_r) at a UTC moment, as civil microseconds;
// the moment itself when it has no local time.
std::int64_t LocalCivilMicros(std::int64_t utcMicros);

}  // namespace kiv
