// Calendar arithmetic of the machine's clock, and the trace's lines.
#include "timing/civil_time.h"

#include <gtest/gtest.h>

#include "simulator/trace_log.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/capture_file.h"

namespace kiv {
namespace {

TEST(CivilTimeTest, KnowsLeapYearsAndMonthLengths) {
  const struct {
    std::int64_t year;
    unsigned month;
    unsigned days;
  } rows[] = {{2024, 2, 29},  {2023, 2, 28}, {2000, 2, 29}, {1900, 2, 28},
              {2100, 2, 28},  {2400, 2, 29}, {2024, 1, 31}, {2024, 4, 30},
              {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(DaysInMonth(row.year, row.month), row.days) << row.year << "-" << row.month;
}

TEST(CivilTimeTest, NamesTheWeekdayOfKnownDates) {
  const struct {
    std::int64_t year;
    unsigned month, day, weekday;
  } rows[] = {{1970, 1, 1, 4},   {2001, 1, 1, 1}, {2024, 7, 19, 5},   {2000, 2, 29, 2},
              {1969, 12, 31, 3}, {1, 1, 1, 1},    {65535, 12, 31, 2}, {0, 3, 1, 3}};
  for (const auto& row : rows) {
    const std::int64_t days = DaysFromCivil(row.year, row.month, row.day);
    // 3661 seconds is 01:01:01, which the combined check below reads as 10101. A time inside the
    // day also shows that the remainder is split off correctly when the total is negative.
    const CivilDateTime t = CivilFromSeconds(days * 86400 + 3661);
    EXPECT_EQ(t.weekday, row.weekday) << row.year << "-" << row.month << "-" << row.day;
    EXPECT_EQ(t.year, row.year);
    EXPECT_EQ(t.month, row.month);
    EXPECT_EQ(t.day, row.day);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 10101u);
  }
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
}

TEST(CivilTimeTest, DaysRoundTripOverFourCenturies) {
  // Only the starting day comes from the function under test; after that the count goes up by one
  // per calendar day, so a gap or a repeat at a month or year end stops the test.
  std::int64_t expected = DaysFromCivil(1900, 1, 1);
  // 400 years are one full Gregorian cycle, so the range meets every combination of leap and
  // century rule.
  for (std::int64_t year = 1900; year < 2300; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day = 1; day <= DaysInMonth(year, month); ++day) {
        ASSERT_EQ(DaysFromCivil(year, month, day), expected) << year << "-" << month << "-" << day;
        const CivilDateTime t = CivilFromSeconds(expected * 86400);
        ASSERT_TRUE(t.year == year && t.month == month && t.day == day) << year << "-" << month;
        ++expected;
      }
    }
  }
}

TEST(CivilTimeTest, FormatsMicrosWithAPhaseBeforeTheEpochToo) {
  char text[CivilTextSize];
  EXPECT_STREQ(
      FormatCivilMicros(test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond + 123456, text),
      "2024-07-19 08:30:00.123456");
  // One microsecond before the epoch must round down to the previous second with a fraction of
  // .999999, not up to zero with a negative fraction.
  EXPECT_STREQ(FormatCivilMicros(-1, text), "1969-12-31 23:59:59.999999");
  EXPECT_STREQ(FormatCivilSeconds(test::Civil(2001, 1, 1, 0, 0, 0), text), "2001-01-01 00:00:00");
}

TEST(CivilTimeTest, ParsesOnlyValidTimes) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(ParseCivilSeconds("2024-07-19T08:30:00", seconds));
  EXPECT_EQ(seconds, test::Civil(2024, 7, 19, 8, 30, 0));
  EXPECT_TRUE(ParseCivilSeconds("2024-02-29 23:59:59", seconds));
  EXPECT_EQ(seconds, test::Civil(2024, 2, 29, 23, 59, 59));
  // The rejected texts cover a day missing from that month, a date without a time, hour 24,
  // trailing text, a wrong separator, nothing at all and month 13. T and a space are the
  // separators accepted above.
  for (const char* bad : {"2023-02-29T00:00:00", "2024-07-19", "2024-07-19T24:00:00",
                          "2024-07-19T08:30:00Z", "2024-07-19x08:30:00", "", "2024-13-01T00:00:00"})
    EXPECT_FALSE(ParseCivilSeconds(bad, seconds)) << bad;
}

TEST(CivilTimeTest, RecordsCarryTheirWeekdayAndCalibration) {
  const ClockRecord r = RecordFromCivilSeconds(test::Civil(2024, 7, 19, 8, 30, 0), -3);
  // The year is stored high byte first, 0x07E8 = 2024. The weekday, 5, is worked out from the
  // date, while the calibration, -3, is passed through.
  EXPECT_EQ(r, (ClockRecord{{0x07, 0xE8}, 7, 19, 8, 30, 0, 5, -3}));
  std::int64_t seconds = 0;
  EXPECT_EQ(CheckClockRecord(r, seconds), RecordValidity::Valid);
  // The calibration does not shift the time: the record converts back to the very second it was
  // made from.
  EXPECT_EQ(seconds, test::Civil(2024, 7, 19, 8, 30, 0));
}

TEST(TraceLogTest, WritesRequestAndEventLines) {
  const std::int64_t clock = test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond + 123456;
  char line[TraceLineSize];
  const struct {
    int command;
    Answer answer;
    bool dropped;
    const char* expected;
  } rows[] = {
      {ReadRTC,
       {.replyLength = 27, .clockAtArrival = clock},
       false,
       "1721377800123456 2 2024-07-19 08:30:00.123456 ReadRTC 12345679 replied\n"},
      {SetRTCDirect,
       {.replyLength = 22,
        .hasStatus = true,
        .status = 0,
        .clockAtArrival = clock,
        .clockSet = true,
        .setSeconds = test::Civil(2001, 1, 1, 0, 0, 0)},
       false,
       "1721377800123456 2 2024-07-19 08:30:00.123456 SetRTCDirect 12345679 status 0 set "
       "2001-01-01 00:00:00\n"},
      {SetRTCDirect,
       {.replyLength = 22, .hasStatus = true, .status = 1, .clockAtArrival = clock},
       false,
       "1721377800123456 2 2024-07-19 08:30:00.123456 SetRTCDirect 12345679 status 1\n"},
      {42,
       {.unknownCommand = true, .clockAtArrival = clock},
       false,
       "1721377800123456 2 2024-07-19 08:30:00.123456 42 12345679 no-reply unknown-command\n"},
      {ReadRTC,
       {.replyLength = 27,
        .faults = FaultBit(FaultKind::BadCrc) | FaultBit(FaultKind::Weekday255),
        .clockAtArrival = clock},
       true,
       "1721377800123456 2 2024-07-19 08:30:00.123456 ReadRTC 12345679 replied dropped "
       "fault=bad-crc,weekday-255\n"},
      {GetDevID,
       {.faults = FaultBit(FaultKind::NoReply), .clockAtArrival = clock},
       false,
       "1721377800123456 2 2024-07-19 08:30:00.123456 GetDevID 12345679 no-reply fault=no-reply\n"},
  };
  for (const auto& row : rows) {
    // The port is passed before the wall time but printed after it; the event line below does the
    // same.
    const std::size_t n = FormatRequestLine(line, 2, 1721377800123456, row.command, 0x12345679,
                                            row.answer, row.dropped);
    EXPECT_EQ(std::string(line, n), row.expected);
  }
  // An event belongs to no request, so dashes stand in for the command and the sequence and the
  // number of fields stays the same.
  const std::size_t n = FormatEventLine(line, 1, 5, clock, "unplugged");
  EXPECT_EQ(std::string(line, n), "5 1 2024-07-19 08:30:00.123456 - - unplugged\n");
  // Cut to fit, the line still ends.
  char small[20];
  // From a 20-byte buffer 19 characters are reported, and the newline takes the last of them at
  // index 18. A reader that splits the trace into lines therefore still finds an end.
  EXPECT_EQ(FormatEventLine(small, 1, 5, clock, "unplugged"), 19u);
  EXPECT_EQ(small[18], '\n');
}

// The bound: every line that fits goes out whole, then one closing line, then nothing, and
// the file never passes the limit.
TEST(TraceLogTest, StopsWithOneLineAtItsLimit) {
  for (const std::uint64_t limit : {TraceMaxBytesMin, std::uint64_t{1500}, std::uint64_t{4096}}) {
    test::CaptureFile capture;
    TraceLog trace(capture.get(), limit);
    const std::int64_t clock = test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond;
    const Answer answer{.replyLength = 27, .clockAtArrival = clock};
    // 400 lines are offered, far more than the largest limit here can hold, so the trace has to
    // stop early in each round.
    for (int i = 0; i < 200; ++i) {
      trace.Request(1, Instant{.wallMicros = 1000 + i}, ReadRTC, 0x12345679, answer, false);
      trace.Event(1, Instant{.wallMicros = 1000 + i}, clock, "connected");
    }
    // Written out before the file is read back, or lines still in a buffer would be missed.
    trace.Flush();
    const std::string text = capture.Text();
    EXPECT_LE(text.size(), limit) << limit;
    // The lower bound keeps the trace from stopping too soon: at most about two lines of room may
    // be lost, one to the line that did not fit and one to the closing line.
    EXPECT_GT(text.size(), limit - 2 * TraceLineSize) << limit;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The search starts at size - 2 to step over the final newline and find the one before it;
    // adding 1 gives the start of the last line.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_NE(last.find(" - - - - - trace stops here: --trace-max-bytes " + std::to_string(limit) +
                        " reached\n"),
              std::string::npos)
        << last;
    // The first and last occurrence being the same position proves that there is only one.
    EXPECT_EQ(text.find("trace stops here"), text.rfind("trace stops here")) << "one closing line";
    // Every line before it is whole.
    std::size_t lines = 0;
    // Moves from one line start to the next and ends where the closing line begins, as that one
    // has a different ending.
    for (std::size_t at = 0; at < text.size() - last.size(); at = text.find('\n', at) + 1) {
      const std::string line = text.substr(at, text.find('\n', at) - at);
      EXPECT_TRUE(line.ends_with(" replied") || line.ends_with(" - - connected")) << line;
      ++lines;
    }
    // Without this, a trace holding nothing but its closing line would pass the loop unchecked.
    EXPECT_GT(lines, 0u);
  }
}

}  // namespace
}  // namespace kiv
