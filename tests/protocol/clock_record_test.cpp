/*
 * Checks the nine-byte clock record on its way from a PC time to text. A ClockSource supplies the
 * time and its local form, ClockFromLocalTime packs that into the record, and FormatClock prints
 * the parts that its flags select. ClockRecords ties these together and keeps one shared record
 * and one shared text, which the next call overwrites. Most tests use a fake clock or fixed bytes;
 * those for SystemClock read the real clock or set the process's time zone.
 */
#include "protocol/clock_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace kiv {
namespace {

// Bytes not given stay zero. Nothing checks the count, so a list must not be longer than the
// record's nine bytes.
ClockRecord Bytes(std::initializer_list<int> b) {
  ClockRecord r{};
  std::size_t i = 0;
  for (int v : b) r.Bytes()[i++] = static_cast<std::uint8_t>(v);
  return r;
}

// Year with its high byte first, 0x07E8 = 2024, then month 7, day 0x13 = 19, hour 8, minute 0x1E =
// 30, second 0, weekday 5 for Friday and calib 0.
const ClockRecord kJuly = Bytes({0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00});
// Every field at its widest in text.
const ClockRecord kLongest = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80});

// Takes the year and month as people write them and stores them as std::tm counts them, from 1900
// and from 0: 2024 and 7 become 124 and 6.
std::tm Tm(int year, int month, int day, int hour, int minute, int second, int wday) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_wday = wday;
  return t;
}

// A PC clock whose time and local-time conversion the test decides.
class FakeClock : public ClockSource {
 public:
  std::time_t now = 0;
  bool convertible = true;
  // The argument of the latest LocalTime call, noted even when that call then fails.
  std::time_t lastConverted = -1;
  std::time_t Time() override { return now; }
  bool LocalTime(std::time_t time, std::tm& out) override {
    lastConverted = time;
    if (!convertible) return false;
    return gmtime_r(&time, &out) != nullptr;  // UTC keeps the test independent of TZ
  }
};

// Reads the named fields of a record that was filled only as raw bytes, so padding, another field
// order or a byte-swapped year would show.
TEST(ClockRecordTest, MemoryFormIsWireForm) {
  const ClockRecord& r = kJuly;
  EXPECT_EQ(r.Year(), 2024u);
  EXPECT_EQ(r.month, 7);
  EXPECT_EQ(r.day, 19);
  EXPECT_EQ(r.hour, 8);
  EXPECT_EQ(r.minute, 30);
  EXPECT_EQ(r.weekday, 5);
  const ClockRecord reset = Bytes({0x07, 0xD1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(std::memcmp(ResetRecord.Bytes(), reset.Bytes(), 9), 0);
}

// calib has no counterpart in std::tm, so the value set beforehand must survive.
TEST(ClockRecordTest, FromLocalTimeFillsEightBytesAndKeepsCalib) {
  ClockRecord r{};
  r.calib = 12;
  ClockFromLocalTime(r, Tm(2024, 7, 19, 8, 30, 0, 5));
  EXPECT_EQ(r, Bytes({0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 12}));
}

TEST(ClockRecordTest, ClockNowFillsSharedRecordFromOffsetTime) {
  FakeClock clock;
  clock.now = 1721377800;  // 2024-07-19 08:30:00 UTC, a Friday
  ClockRecords records(clock);
  const ClockRecord* now = records.ClockNow(0);
  ASSERT_NE(now, nullptr);
  // The result points at the shared record and is no copy, so the next ClockNow changes what it
  // shows.
  EXPECT_EQ(now, &records.NowRecord());
  EXPECT_EQ(*now, kJuly);
  char text[ClockTextSize];
  EXPECT_STREQ(records.FormatClock(*now, 3, text), "2024/07/19 08:30:00");

  // An hour ahead from 23:30 crosses the date (and the weekday).
  clock.now = 1721431800;  // 2024-07-19 23:30:00 UTC
  now = records.ClockNow(3600);
  ASSERT_NE(now, nullptr);
  // The offset is added to the time before conversion, not to the finished fields; that is how
  // 23:30 plus 3600 seconds carries into the 20th and weekday 6.
  EXPECT_EQ(clock.lastConverted, clock.now + 3600);
  EXPECT_STREQ(records.FormatClock(*now, 7, text), "2024/07/20 00:30:00 W:6");
}

TEST(ClockRecordTest, ClockNowFollowsTheLocalTimeZoneRule) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime reads no zone rules from TZ";
#else
  // Across the end of summer time in Berlin: 00:30 UTC on 2024-10-27 is 02:30 CEST, an
  // hour later it is 02:30 CET again.
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the text that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  // localtime_r is not required to look at TZ by itself, so each change of the variable is
  // followed by tzset.
  tzset();
  SystemClock system;
  std::tm tm{};
  const std::time_t t = 1729989000;  // 2024-10-27 00:30:00 UTC
  ASSERT_TRUE(system.LocalTime(t, tm));
  ClockRecord a{};
  ClockFromLocalTime(a, tm);
  ASSERT_TRUE(system.LocalTime(t + 3600, tm));
  ClockRecord b{};
  ClockFromLocalTime(b, tm);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  char ta[ClockTextSize], tb[ClockTextSize];
  // Two times an hour apart give the same text, because the record has no field that tells summer
  // time from winter time.
  EXPECT_STREQ(FormatClock(a, 3, ta), "2024/10/27 02:30:00");
  EXPECT_STREQ(FormatClock(b, 3, tb), "2024/10/27 02:30:00");
#endif
}

TEST(ClockRecordTest, SystemClockTurnsItsSecondWithTheRealTimeClock) {
  // The clock display polls Time() for the second's turn: a source that lags the real
  // second (time() reads the coarse clock) would show every second late.
  SystemClock system;
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  int lagging = 0;
  // Polls without a pause until the second has turned twice, which takes between one and two
  // seconds.
  for (;;) {
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const std::time_t t = system.Time();
    // The real-time clock is read first, so a source that keeps up can never show an earlier
    // second than this reading.
    if (t < before.tv_sec) ++lagging;
    if (before.tv_sec > start.tv_sec + 1) break;  // a whole turn of the second seen
  }
  EXPECT_EQ(lagging, 0);
}

TEST(ClockRecordTest, SystemClockTellsHowFarTheSecondHasRun) {
  // Read between two real-time readings of the same second, it lies between their
  // milliseconds.
  SystemClock system;
  int checked = 0;
  for (int i = 0; i < 1000 && checked < 100; ++i) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const int ms = system.MillisecondOfSecond();
    clock_gettime(CLOCK_REALTIME, &after);
    // If the second turned between the readings, the millisecond may have wrapped from 999 to 0
    // and the bounds mean nothing.
    if (before.tv_sec != after.tv_sec) continue;
    // Dividing drops the fraction, so a reading at 12.9 ms gives the lower bound 12.
    EXPECT_GE(ms, before.tv_nsec / 1'000'000);
    EXPECT_LE(ms, after.tv_nsec / 1'000'000);
    ++checked;
  }
  // Without this the test would pass even if each pair had been skipped.
  EXPECT_EQ(checked, 100);
}

TEST(ClockRecordTest, ClockNowThatCannotConvertGivesNoneAndKeepsTheRecord) {
  FakeClock clock;
  clock.now = 1721377800;
  ClockRecords records(clock);
  // Fills the shared record first, so that there is something to preserve.
  ASSERT_NE(records.ClockNow(0), nullptr);
  const ClockRecord before = records.NowRecord();

  clock.convertible = false;
  EXPECT_EQ(records.ClockNow(0), nullptr);
  EXPECT_EQ(records.NowRecord(), before);

  // Conversion works again, so the missing result below can only come from the sum.
  clock.convertible = true;
  clock.now = std::numeric_limits<std::time_t>::max();
  EXPECT_EQ(records.ClockNow(1), nullptr);  // the sum overflows time_t
  EXPECT_EQ(records.NowRecord(), before);
}

struct FormatCase {
  const char* name;
  ClockRecord record;
  // Bit 1 selects the date, 2 the time, 4 the weekday and 8 calib; higher bits have no effect, so
  // 0xF3 prints like 3. Each part except the date brings its own leading blank.
  unsigned flags;
  const char* text;
};

// The byte 0xFF prints as 255 in the weekday but as -1 in calib, which is signed. Values out of
// range are printed as they are, and the year is padded to four digits but may take five.
const FormatCase kFormatCases[] = {
    {"date and time", kJuly, 3, "2024/07/19 08:30:00"},
    {"reset record", ResetRecord, 3, "2001/01/01 00:00:00"},
    {"reset record, all", ResetRecord, 15, "2001/01/01 00:00:00 W:1 Calib:0"},
    {"no flags", kJuly, 0, ""},
    {"time alone starts with a blank", kJuly, 2, " 08:30:00"},
    {"weekday and calib", kJuly, 12, " W:5 Calib:0"},
    {"high bits ignored", kJuly, 0xF3, "2024/07/19 08:30:00"},
    {"calib ff is -1", Bytes({0x07, 0xE8, 7, 19, 8, 30, 0, 5, 0xFF}), 8, " Calib:-1"},
    {"weekday ff", Bytes({0x07, 0xE8, 7, 19, 8, 30, 0, 0xFF, 0}), 4, " W:255"},
    {"year 0", Bytes({0, 0, 1, 1, 0, 0, 0, 0, 0}), 1, "0000/01/01"},
    {"year 65535", Bytes({0xFF, 0xFF, 1, 1, 0, 0, 0, 0, 0}), 1, "65535/01/01"},
    {"month 255 prints as is", Bytes({0x07, 0xE8, 0xFF, 1, 0, 0, 0, 0, 0}), 1, "2024/255/01"},
    {"longest", kLongest, 15, "65535/255/255 255:255:255 W:255 Calib:-128"},
};

TEST(ClockRecordTest, FormatClockTable) {
  for (const FormatCase& c : kFormatCases) {
    char text[ClockTextSize];
    // With no zero bytes left in the buffer, a missing terminator shows, even in the row that
    // prints nothing.
    std::memset(text, 'x', sizeof text);
    EXPECT_STREQ(FormatClock(c.record, c.flags, text), c.text) << c.name;
  }
  char text[ClockTextSize];
  // 13 characters of date, 12 of time, 6 of weekday and 11 of calib; ClockTextSize has to hold
  // these 42 and the terminator.
  EXPECT_EQ(std::strlen(FormatClock(kLongest, 15, text)), 42u);
}

TEST(ClockRecordTest, FormatClockNeverWritesPastTheBuffer) {
  char text[12];
  std::memset(text, 'x', sizeof text);
  // The span covers 10 of the 12 characters: nine of text and the terminator. The last two stand
  // guard behind it.
  FormatClock(kLongest, 15, std::span<char>(text, 10));
  EXPECT_STREQ(text, "65535/255");  // cut to fit and terminated
  EXPECT_EQ(text[10], 'x');
  EXPECT_EQ(text[11], 'x');
}

TEST(ClockRecordTest, SharedTextIsReusedByTheNextCall) {
  FakeClock clock;
  ClockRecords records(clock);
  char* first = records.FormatClock(kJuly, 3);
  char* second = records.FormatClock(ResetRecord, 3);
  // The overload without a buffer writes into the one text that ClockRecords owns, so first now
  // reads as the second record too.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "2001/01/01 00:00:00");
}

}  // namespace
}  // namespace kiv
