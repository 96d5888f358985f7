#include "protocol/clock_record.h"

#include "protocol/text_appender.h"

namespace kiv {

ClockRecord& ClockFromLocalTime(ClockRecord& record, const std::tm& localTime) {
  const auto fullYear = static_cast<unsigned>(localTime.tm_year + 1900);
  // The high byte goes first: 2001 is 0x07D1 and is stored as 07, D1.
  record.year[0] = static_cast<std::uint8_t>(fullYear >> 8);
  record.year[1] = static_cast<std::uint8_t>(fullYear);
  record.month = static_cast<std::uint8_t>(localTime.tm_mon + 1);
  record.day = static_cast<std::uint8_t>(localTime.tm_mday);
  record.hour = static_cast<std::uint8_t>(localTime.tm_hour);
  record.minute = static_cast<std::uint8_t>(localTime.tm_min);
  record.second = static_cast<std::uint8_t>(localTime.tm_sec);
  record.weekday = static_cast<std::uint8_t>(localTime.tm_wday);
  return record;
}

char* FormatClock(const ClockRecord& record, unsigned flags, std::span<char> buffer) {
  // An empty buffer has no room even for the terminator.
  if (buffer.empty()) return nullptr;
  TextAppender text(buffer);
  if (flags & ClockTextDate)
    text.Add("%04u/%02u/%02u", record.Year(), unsigned{record.month}, unsigned{record.day});
  // This part and the later ones bring their own leading space, so a text without the date starts
  // with one.
  if (flags & ClockTextTime)
    text.Add(" %02u:%02u:%02u", unsigned{record.hour}, unsigned{record.minute},
             unsigned{record.second});
  if (flags & ClockTextWeekday) text.Add(" W:%u", unsigned{record.weekday});
  if (flags & ClockTextCalib) text.Add(" Calib:%d", int{record.calib});
  return buffer.data();
}

std::time_t SystemClock::Time() {
  const std::int64_t us = WallMicroseconds();
  return static_cast<std::time_t>(us / 1000000 - (us % 1000000 < 0 ? 1 : 0));
}

int SystemClock::MillisecondOfSecond() {
  const std::int64_t us = WallMicroseconds() % 1000000;
  return static_cast<int>((us < 0 ? us + 1000000 : us) / 1000);
}

bool SystemClock::LocalTime(std::time_t time, std::tm& localTime) {
  return localtime_r(&time, &localTime) != nullptr;
}

const ClockRecord* ClockRecords::ClockNow(long long offsetSeconds) {
  const std::time_t now = source_.Time();
  std::time_t then = 0;
  // The sum is checked because signed overflow is undefined; nowRecord_ has not been touched at
  // this point.
  if (__builtin_add_overflow(now, offsetSeconds, &then)) return nullptr;
  std::tm localTime{};
  if (!source_.LocalTime(then, localTime)) return nullptr;
  return &ClockFromLocalTime(nowRecord_, localTime);
}

char* ClockRecords::FormatClock(const ClockRecord& record, unsigned flags, std::span<char> buffer) {
  // The qualified name reaches the free function; unqualified, the member would find and call
  // itself.
  return kiv::FormatClock(record, flags, buffer.empty() ? std::span<char>(clockText_) : buffer);
}

}  // namespace kiv
