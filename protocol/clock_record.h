// The machine's 9-byte date-and-time record, and the PC clock it is filled from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <type_traits>

namespace kiv {

// Memory form is wire form: a record from the machine is used as it arrived,
// and a record built here is sent unchanged.
struct ClockRecord {
  std::uint8_t year[2];  // big-endian
  std::uint8_t month;    // 1 = January
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t weekday;  // tm_wday: 0 = Sunday; ClockFaultWeekday from a failed machine clock
  std::int8_t calib;     // never computed here; always 0 in what we send

  unsigned Year() const { return year[0] * 256u + year[1]; }
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this); }

  // Records are compared on all 9 bytes.
  bool operator==(const ClockRecord&) const = default;
};
static_assert(sizeof(ClockRecord) == 9);
static_assert(std::is_standard_layout_v<ClockRecord> && std::is_trivially_copyable_v<ClockRecord>);

inline constexpr std::size_t ClockRecordSize = sizeof(ClockRecord);
inline constexpr std::uint8_t ClockFaultWeekday = 255;

// 2001-01-01 00:00:00, a Monday, calib 0: what "Reset RTC" writes.
inline constexpr ClockRecord ResetRecord{{0x07, 0xD1}, 1, 1, 0, 0, 0, 1, 0};

// FormatClock flags; only the low four bits count.
enum ClockTextFlags : unsigned {
  ClockTextDate = 1,
  ClockTextTime = 2,
  ClockTextWeekday = 4,
  ClockTextCalib = 8,
};

// The longest text ("65535/255/255 255:255:255 W:255 Calib:-128") and its terminator.
inline constexpr std::size_t ClockTextSize = 43;

// Fills bytes 0-7 of record from a broken-down local time; calib is left alone.
ClockRecord& ClockFromLocalTime(ClockRecord& record, const std::tm& localTime);

// Writes the text form into buffer (always terminated, cut to fit) and returns buffer.data().
char* FormatClock(const ClockRecord& record, unsigned flags, std::span<char> buffer);

// The PC clock: the calendar time and its local-time conversion. Tests give a fake.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual std::time_t Time() = 0;
  // False when the C runtime cannot convert the time.
  virtual bool LocalTime(std::time_t time, std::tm& localTime) = 0;
  // How far the current second has run, 0 to 999 ms; 0 from a clock that cannot tell.
  virtual int MillisecondOfSecond() { return 0; }
  // Microseconds since 1970 in UTC, read at once.
  virtual std::int64_t WallMicroseconds() {
    return static_cast<std::int64_t>(Time()) * 1000000 + MillisecondOfSecond() * 1000;
  }
  // The step in which WallMicroseconds moves: 1 for a precise clock, 15625 for Windows 7's.
  virtual std::int64_t WallGrainUs() { return 1; }
  // Takes up the PC's time zone as it is now (the C runtime keeps the one it first read).
  virtual void FollowZone() {}
};

// The PC's wall clock (CLOCK_REALTIME; on Windows the precise system time where there is one)
// and localtime_r(), with the PC's time zone and daylight-saving rule.
class SystemClock final : public ClockSource {
 public:
  std::time_t Time() override;
  bool LocalTime(std::time_t time, std::tm& localTime) override;
  int MillisecondOfSecond() override;
  std::int64_t WallMicroseconds() override;
  std::int64_t WallGrainUs() override;
  // tzset(): glibc's localtime_r and the Windows C runtime's read the zone once otherwise.
  void FollowZone() override;
};

// Owns the shared now-record and the shared clock text; results are overwritten by the
// next call of the same operation, so callers use or copy them at once.
class ClockRecords {
 public:
  explicit ClockRecords(ClockSource& source) : source_(source) {}

  // The local time offsetSeconds from now, in the shared now-record; nullptr (and the
  // record left as it was) when that time cannot be converted.
  const ClockRecord* ClockNow(long long offsetSeconds);

  // Into buffer, or into the shared clock text when buffer is empty.
  char* FormatClock(const ClockRecord& record, unsigned flags, std::span<char> buffer = {});

  const ClockRecord& NowRecord() const { return nowRecord_; }

 private:
  ClockSource& source_;
  ClockRecord nowRecord_{};
  char clockText_[ClockTextSize]{};
};

}  // namespace kiv
