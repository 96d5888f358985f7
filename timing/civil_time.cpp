#include "timing/civil_time.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kiv {

bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01, counting in 400-year eras that start on March 1st.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * m + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDateTime CivilFromSeconds(std::int64_t seconds) {
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t inDay = seconds - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilDateTime t{};
  t.day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(inDay / 3600);
  t.minute = static_cast<unsigned>(inDay / 60 % 60);
  t.second = static_cast<unsigned>(inDay % 60);
  // 1970-01-01 was a Thursday.
  t.weekday = static_cast<unsigned>(days + 4 - FloorDiv(days + 4, 7) * 7);
  return t;
}

RecordValidity CheckClockRecord(const ClockRecord& record, std::int64_t& civilSeconds) {
  const std::int64_t year = record.Year();
  if (record.month < 1 || record.month > 12 || record.day < 1 ||
      record.day > DaysInMonth(year, record.month) || record.hour > 23 || record.minute > 59 ||
      record.second > 59)
    return RecordValidity::BadDateTime;
  const std::int64_t days = DaysFromCivil(year, record.month, record.day);
  const std::int64_t seconds =
      days * 86400 + record.hour * 3600 + record.minute * 60 + record.second;
  civilSeconds = seconds;
  if (CivilFromSeconds(seconds).weekday != record.weekday) return RecordValidity::WeekdayMismatch;
  return RecordValidity::Valid;
}

ClockRecord RecordFromCivilSeconds(std::int64_t seconds, std::int8_t calib) {
  const CivilDateTime t = CivilFromSeconds(seconds);
  ClockRecord r{};
  const auto year = static_cast<std::uint16_t>(t.year);
  r.year[0] = static_cast<std::uint8_t>(year >> 8);
  r.year[1] = static_cast<std::uint8_t>(year);
  r.month = static_cast<std::uint8_t>(t.month);
  r.day = static_cast<std::uint8_t>(t.day);
  r.hour = static_cast<std::uint8_t>(t.hour);
  r.minute = static_cast<std::uint8_t>(t.minute);
  r.second = static_cast<std::uint8_t>(t.second);
  r.weekday = static_cast<std::uint8_t>(t.weekday);
  r.calib = calib;
  return r;
}

char* FormatCivilSeconds(std::int64_t civilSeconds, char (&text)[CivilTextSize]) {
  const CivilDateTime t = CivilFromSeconds(civilSeconds);
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

char* FormatCivilMicros(std::int64_t civilMicros, char (&text)[CivilTextSize]) {
  const std::int64_t seconds = FloorDiv(civilMicros, MicrosPerSecond);
  FormatCivilSeconds(seconds, text);
  const std::size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof text - used, ".%06" PRId64,
                civilMicros - seconds * MicrosPerSecond);
  return text;
}

bool ParseCivilSeconds(const char* text, std::int64_t& civilSeconds) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int consumed = 0;
  if (std::sscanf(text, "%4u-%2u-%2u%c%2u:%2u:%2u%n", &year, &month, &day, &separator, &hour,
                  &minute, &second, &consumed) != 7 ||
      text[consumed] != '\0' || (separator != ' ' && separator != 'T'))
    return false;
  ClockRecord r{};
  r.year[0] = static_cast<std::uint8_t>(year >> 8);
  r.year[1] = static_cast<std::uint8_t>(year);
  r.month = static_cast<std::uint8_t>(month);
  r.day = static_cast<std::uint8_t>(day);
  r.hour = static_cast<std::uint8_t>(hour);
  r.minute = static_cast<std::uint8_t>(minute);
  r.second = static_cast<std::uint8_t>(second);
  std::int64_t seconds = 0;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  r.weekday =
      static_cast<std::uint8_t>(CivilFromSeconds(DaysFromCivil(year, month, day) * 86400).weekday);
  if (CheckClockRecord(r, seconds) != RecordValidity::Valid) return false;
  civilSeconds = seconds;
  return true;
}

std::int64_t LocalCivilMicros(std::int64_t utcMicros) {
  const std::int64_t seconds = FloorDiv(utcMicros, MicrosPerSecond);
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The local fields read as civil time give the offset; tm_gmtoff is not there on every C
  // library.
  if (localtime_r(&time, &local) == nullptr) return utcMicros;
  const std::int64_t localSeconds =
      DaysFromCivil(std::int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) *
          86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return utcMicros + (localSeconds - seconds) * MicrosPerSecond;
}

}  // namespace kiv
