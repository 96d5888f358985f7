// The machine model on byte vectors: its replies, its clock and its faults.
#include "simulator/sim_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "protocol/command_exchange.h"
#include "protocol/sealed_payload.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/example_frames.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ReplyPayload;
using test::SealedRecord;
// The tests put requests straight into a SimMachine, with no service or transfers between. Ask
// builds a frame, scans it, hands it to Handle at a chosen steady time and returns the reply
// bytes, while last_ keeps the Answer that goes with them. Time is a plain number passed in, so a
// test can ask about any instant without waiting. Each test calls Make first, which starts the
// clock at a known civil time at kStart, and then checks replies, the clock itself or the fault
// bits.
constexpr std::int64_t kStart = 5'000'000;  // steady microseconds at Start

class SimMachineTest : public ::testing::Test {
 protected:
  // Replaces the machine, so request counts and clock begin anew, but maker_ goes on with its next
  // sequence number.
  void Make(const MachineSettings& settings) {
    machine_ = std::make_unique<SimMachine>(settings);
    // 2024-07-19 08:30:00.000000, a Friday.
    machine_->Start(test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond, kStart);
  }
  void Make(std::initializer_list<const char*> faults = {}) {
    MachineSettings settings = DefaultMachineSettings(1);
    std::string error;
    for (const char* f : faults) EXPECT_TRUE(ApplyFault(f, settings.faults, error)) << error;
    Make(settings);
  }
  // Sends one request at kStart + offset; returns the reply frame (empty for none).
  Bytes Ask(int command, const Bytes& payload = {}, std::int64_t offset = 500'000) {
    // The default offset of half a second keeps a request away from a tick: the clock still reads
    // 08:30:00 and small shifts do not change that.
    const Bytes frame = maker_.Make(command, payload);
    RequestView request;
    std::size_t length = 0;
    EXPECT_EQ(ScanRequest(frame, request, length), RequestScan::Sound);
    last_ = machine_->Handle(request, kStart + offset, reply_);
    // reply_ is reused for each request, so only the first replyLength bytes belong to this
    // answer. No reply means length 0 and an empty vector.
    return Bytes(reply_.begin(), reply_.begin() + static_cast<long>(last_.replyLength));
  }
  // Sends SetRTCDirect with block; the status its reply carries.
  std::uint32_t SetStatus(const Bytes& block) {
    // The status is the first four payload bytes, high byte first. The machine must reply for this
    // to be valid, so it does not suit faults that silence it.
    return GetBigEndian(ReplyPayload(Ask(SetRTCDirect, block)).data(), 4);
  }
  // The reply to the last request judged as the tool judges it; "" when sound, else the
  // diagnostic.
  std::string Check(const Bytes& reply, int command) {
    std::string diagnostic;
    return test::ToolAccepts(reply, maker_.Sequence(), command, &diagnostic) ? "" : diagnostic;
  }

  std::unique_ptr<SimMachine> machine_;
  test::RequestMaker maker_;
  std::array<std::uint8_t, ReplyFrameMax> reply_{};
  Answer last_;
};

TEST_F(SimMachineTest, AnswersEachCommandByteForByte) {
  Make();
  // Checked by hand: the frame CRC over each reply computed apart from this code.
  EXPECT_EQ(Ask(ReadRTC), test::ExampleReadRtcReply);
  // The two bytes after the lead give the whole frame's length: 0x1F is 31, the 13 ID bytes and 18
  // around them. The two before the payload give its own length, 0x0D.
  EXPECT_EQ(Ask(GetDevID), (Bytes{0x1B, 0x00, 0x1F, 0x52, 0x54, 0x43, 0x00, 0x12, 0x34, 0x56, 0x7A,
                                  0x08, 0x00, 0x0D, 'K',  'I',  'V',  '-',  'R',  'T',  'C',  '-',
                                  'S',  'I',  'M',  '-',  '1',  0x43, 0x40, 0x4B, 0x00}));
  EXPECT_EQ(Ask(GetDevName),
            (Bytes{0x1B, 0x00, 0x21, 0x52, 0x54, 0x43, 0x00, 0x12, 0x34, 0x56, 0x7B,
                   0x0A, 0x00, 0x0F, 'S',  'i',  'm',  'u',  'l',  'a',  't',  'e',
                   'd',  ' ',  'R',  'T',  'C',  ' ',  '1',  0x0A, 0xF6, 0x22, 0x60}));
  // Sets the clock to the time it already shows, which is sure to be a valid date with the right
  // weekday.
  const ClockRecord july = machine_->Clock().ReadingAt(kStart);
  EXPECT_EQ(Ask(SetRTCDirect, SealedRecord(july)),
            (Bytes{0x1B, 0x00, 0x16, 0x52, 0x54, 0x43, 0x00, 0x12, 0x34, 0x56, 0x7C,
                   0x1A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x15, 0xA3, 0xF1, 0xA0}));
}

TEST_F(SimMachineTest, MachinesDifferByNumber) {
  MachineSettings second = DefaultMachineSettings(2);
  EXPECT_EQ(second.deviceId, "KIV-RTC-SIM-2");
  EXPECT_EQ(second.deviceName, "Simulated RTC 2");
  EXPECT_EQ(second.password, "8065ztbn");
  second.deviceId = std::string(1100, 'x');
  Make(second);
  const Bytes reply = Ask(GetDevID);
  // 1100 ID bytes and 18 around them.
  EXPECT_EQ(reply.size(), 1118u);
  EXPECT_EQ(Check(reply, GetDevID), "");
}

TEST_F(SimMachineTest, LeavesUnknownCommandsUnanswered) {
  Make();
  // The numbers lie around the known commands 1, 8, 10 and 26, and beyond one byte.
  for (int command : {0, 2, 9, 11, 25, 27, 255, 256, 1234}) {
    EXPECT_TRUE(Ask(command).empty()) << command;
    // The answer tells an unknown command apart from a silence that a fault or a setting causes.
    EXPECT_TRUE(last_.unknownCommand) << command;
  }
  // A payload on a plain command is passed over.
  EXPECT_EQ(Check(Ask(ReadRTC, {1, 2, 3}), ReadRTC), "");
}

TEST_F(SimMachineTest, ClockRunsFromItsStartAndTicksOnTheSecond) {
  Make();
  const struct {
    std::int64_t offset;
    std::uint8_t second;
  } rows[] = {{0, 0}, {999'999, 0}, {1'000'000, 1}, {59'999'999, 59}, {60'000'000, 0}};
  // Payload byte 6 is the second and byte 5 the minute. The last microsecond before a tick still
  // shows the old value, and at 60 seconds the second returns to 0 while the minute goes from 30
  // to 31.
  for (const auto& row : rows) {
    const Bytes reply = Ask(ReadRTC, {}, row.offset);
    ASSERT_EQ(ReplyPayload(reply).size(), 9u);
    EXPECT_EQ(ReplyPayload(reply)[6], row.second) << row.offset;
  }
  EXPECT_EQ(ReplyPayload(Ask(ReadRTC, {}, 60'000'000))[5], 31) << "minute";
}

TEST_F(SimMachineTest, AnOffsetMovesTheStartAndADriftTheRateSetsIncluded) {
  const struct {
    std::int64_t offsetMicros;
    double ppm;
  } rows[] = {{0, 0}, {250'000, 0}, {-35'500, 0}, {0, 200}, {-999'000, -35}, {120'000, 1000}};
  const std::int64_t base = test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond;
  for (const auto& row : rows) {
    MachineSettings settings = DefaultMachineSettings(1);
    settings.startOffsetMicros = row.offsetMicros;
    settings.driftPpm = row.ppm;
    Make(settings);
    // Refers to the clock inside machine_, so it follows the set below but must not be used after
    // the next Make.
    const MachineClock& clock = machine_->Clock();
    EXPECT_EQ(clock.CivilMicrosAt(kStart), base + row.offsetMicros);
    // An hour on the steady clock gains ppm * 3.6 ms.
    const std::int64_t hour = 3'600'000'000;
    // At 200 ppm an hour gains 720'000 microseconds, at -35 ppm it loses 126'000. Taking the
    // difference of two times leaves the start offset out of the check.
    EXPECT_EQ(clock.CivilMicrosAt(kStart + hour) - clock.CivilMicrosAt(kStart),
              hour + std::llround(row.ppm * 3600))
        << row.ppm;
    // A set starts a new second and keeps the crystal's rate.
    const ClockRecord record{{0x07, 0xE9}, 12, 31, 23, 59, 58, 3, 0};
    EXPECT_EQ(SetStatus(SealedRecord(record)), 0u);
    // The offset at which Ask sends by default, so the hour is measured from the moment of the
    // set.
    const std::int64_t setAt = kStart + 500'000;
    EXPECT_EQ(clock.CivilMicrosAt(setAt + hour) - clock.CivilMicrosAt(setAt),
              hour + std::llround(row.ppm * 3600));
  }
}

TEST_F(SimMachineTest, SetRtcDirectStartsTheNewSecondOnArrival) {
  Make();
  const ClockRecord newYear{{0x07, 0xE9}, 12, 31, 23, 59, 58, 3, 0};  // 2025-12-31, Wednesday
  // Well inside a second, so a set that kept the old fraction or waited for the next tick would
  // miss the expected time by a visible amount.
  const std::int64_t arrival = 2'345'678;
  const Bytes reply = Ask(SetRTCDirect, SealedRecord(newYear), arrival);
  EXPECT_EQ(Check(reply, SetRTCDirect), "");
  EXPECT_EQ(ReplyPayload(reply), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(last_.clockSet);

  const MachineClock& clock = machine_->Clock();
  EXPECT_EQ(clock.CivilMicrosAt(kStart + arrival),
            test::Civil(2025, 12, 31, 23, 59, 58) * MicrosPerSecond);
  EXPECT_EQ(clock.ReadingAt(kStart + arrival), newYear);
  EXPECT_EQ(clock.ReadingAt(kStart + arrival + 999'999), newYear);
  const ClockRecord next{{0x07, 0xE9}, 12, 31, 23, 59, 59, 3, 0};
  EXPECT_EQ(clock.ReadingAt(kStart + arrival + 1'000'000), next);
  // Two seconds after 23:59:58 the tick carries through each field up to the year, and the weekday
  // moves from 3 to 4.
  const ClockRecord year2026{{0x07, 0xEA}, 1, 1, 0, 0, 0, 4, 0};
  EXPECT_EQ(clock.ReadingAt(kStart + arrival + 2'000'000), year2026);

  // The reset record, and a calibration byte that ReadRTC gives back.
  Ask(SetRTCDirect, SealedRecord(ResetRecord), 3'000'000);
  EXPECT_EQ(last_.status, SetClockOk);
  ClockRecord calibrated = ResetRecord;
  calibrated.calib = -5;
  Ask(SetRTCDirect, SealedRecord(calibrated), 3'000'000);
  // Read half a second after the set, before the first tick, so all nine bytes can be compared,
  // the calibration byte included.
  EXPECT_EQ(ReplyPayload(Ask(ReadRTC, {}, 3'500'000)),
            Bytes(calibrated.Bytes(), calibrated.Bytes() + 9));
}

TEST_F(SimMachineTest, SetRtcDirectRefusesWhatItCannotTake) {
  Make();
  // Splits the year into high and low byte and narrows the rest without checks, so the table can
  // hold impossible values such as month 13 or weekday 255.
  auto record = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, unsigned weekday) {
    return ClockRecord{{static_cast<std::uint8_t>(year >> 8), static_cast<std::uint8_t>(year)},
                       static_cast<std::uint8_t>(month),
                       static_cast<std::uint8_t>(day),
                       static_cast<std::uint8_t>(hour),
                       static_cast<std::uint8_t>(minute),
                       static_cast<std::uint8_t>(second),
                       static_cast<std::uint8_t>(weekday),
                       0};
  };
  // 2000 is a leap year because 400 divides it, while 1900, divisible only by 100, is not.
  // Weekdays count from 0 for Sunday: 2024-07-18 is a Thursday, 4, so a claim of 5 is a mismatch
  // although the date itself is valid.
  const struct {
    const char* name;
    ClockRecord record;
    std::uint32_t status;
  } rows[] = {
      {"leap day 2024", record(2024, 2, 29, 12, 0, 0, 4), SetClockOk},
      {"leap day 2000", record(2000, 2, 29, 0, 0, 0, 2), SetClockOk},
      {"last second of a day", record(2024, 7, 19, 23, 59, 59, 5), SetClockOk},
      {"no leap day 2023", record(2023, 2, 29, 12, 0, 0, 3), SetClockBadDateTime},
      {"no leap day 1900", record(1900, 2, 29, 12, 0, 0, 4), SetClockBadDateTime},
      {"month 0", record(2024, 0, 10, 0, 0, 0, 0), SetClockBadDateTime},
      {"month 13", record(2024, 13, 10, 0, 0, 0, 0), SetClockBadDateTime},
      {"day 0", record(2024, 7, 0, 0, 0, 0, 0), SetClockBadDateTime},
      {"april 31", record(2024, 4, 31, 0, 0, 0, 3), SetClockBadDateTime},
      {"hour 24", record(2024, 7, 19, 24, 0, 0, 5), SetClockBadDateTime},
      {"minute 60", record(2024, 7, 19, 8, 60, 0, 5), SetClockBadDateTime},
      {"second 60", record(2024, 7, 19, 8, 30, 60, 5), SetClockBadDateTime},
      {"a Thursday called Friday", record(2024, 7, 18, 8, 30, 0, 5), SetClockWeekdayMismatch},
      {"weekday 7", record(2024, 7, 19, 8, 30, 0, 7), SetClockWeekdayMismatch},
      {"weekday 255", record(2024, 7, 19, 8, 30, 0, 255), SetClockWeekdayMismatch},
  };
  for (const auto& row : rows) {
    // Taken at the very instant at which Ask sends the set, so a refused set must leave exactly
    // this value, down to the microsecond.
    const std::int64_t before = machine_->Clock().CivilMicrosAt(kStart + 500'000);
    const Bytes reply = Ask(SetRTCDirect, SealedRecord(row.record));
    EXPECT_EQ(Check(reply, SetRTCDirect), "") << row.name;
    EXPECT_EQ(GetBigEndian(ReplyPayload(reply).data(), 4), row.status) << row.name;
    if (row.status != SetClockOk) {
      EXPECT_EQ(machine_->Clock().CivilMicrosAt(kStart + 500'000), before) << row.name;
    }
  }

  const ClockRecord good = record(2024, 7, 19, 8, 30, 0, 5);
  Bytes wrongKey = SealedRecord(good, "8065ztbm");
  // A wrong password and a single flipped bit give the same status, since in both cases the block
  // does not open.
  EXPECT_EQ(SetStatus(wrongKey), SetClockNotUnsealed);
  Bytes damaged = SealedRecord(good);
  damaged[100] ^= 0x10;
  EXPECT_EQ(SetStatus(damaged), SetClockNotUnsealed);
  Bytes shortBlock = SealedRecord(good);
  shortBlock.pop_back();
  // A block of 256 bytes instead of 257 is bad data, not a failure to unseal.
  EXPECT_EQ(SetStatus(shortBlock), SetClockBadData);
  Sealer sealer;
  // Sealed correctly, but over 8 of the record's 9 bytes: the block opens and its content has the
  // wrong length, which is bad data as well.
  const SealedBlock* eight = sealer.Seal(DefaultMachinePassword, good.Bytes(), 8);
  EXPECT_EQ(SetStatus(Bytes(eight->Bytes(), eight->Bytes() + 257)), SetClockBadData);
}

TEST_F(SimMachineTest, UnsealsUnderItsOwnPassword) {
  MachineSettings settings = DefaultMachineSettings(1);
  settings.password = "s3cret";
  Make(settings);
  // A block under the default password is refused, so the machine uses its configured one instead
  // of accepting both.
  EXPECT_EQ(SetStatus(SealedRecord(ResetRecord)), SetClockNotUnsealed);
  EXPECT_EQ(SetStatus(SealedRecord(ResetRecord, "s3cret")), SetClockOk);
}

// Each fault, on the request it shapes: what the tool would make of the reply.
TEST_F(SimMachineTest, EachFaultShapesItsReplies) {
  const std::string ok;
  struct Row {
    const char* fault;
    int command;
    bool replies;
    std::string check;  // the tool's verdict; "" for sound
    bool shaped;        // the trace names the fault for this request
  };
  // Some faults appear twice to show their reach: empty-id leaves GetDevName alone and frozen
  // leaves GetDevID alone, and then no fault bit may be set.
  const Row rows[] = {
      {"no-reply", ReadRTC, false, ok, true},
      {"no-reply", GetDevID, false, ok, true},
      {"bad-crc", ReadRTC, true, "CRC", true},
      {"bad-crc", GetDevID, true, "CRC", true},
      {"bad-seq", ReadRTC, true, "Pkt CmdSeq", true},
      {"delay=300", ReadRTC, true, ok, true},
      {"empty-id", GetDevID, true, ok, true},
      {"empty-id", GetDevName, true, ok, false},
      {"frozen", ReadRTC, true, ok, true},
      {"frozen", GetDevID, true, ok, false},
  };
  for (const Row& row : rows) {
    Make({row.fault});
    const Bytes reply = Ask(row.command);
    ASSERT_EQ(!reply.empty(), row.replies) << row.fault;
    if (!row.replies) {
      // With no reply there is nothing for the tool to judge, but the answer must still name the
      // fault behind the silence.
      EXPECT_TRUE(last_.faults != 0) << row.fault;
      continue;
    }
    const std::string verdict = Check(reply, row.command);
    if (row.check.empty()) {
      EXPECT_EQ(verdict, "") << row.fault;
    } else {
      // Compares only the start of the diagnostic, so the details after it are free to vary.
      EXPECT_EQ(verdict.rfind(row.check, 0), 0u) << row.fault << ": " << verdict;
    }
    EXPECT_EQ(last_.faults != 0, row.shaped) << row.fault;
  }

  Make({"empty-id"});
  EXPECT_TRUE(ReplyPayload(Ask(GetDevID)).empty());
  const std::string name = DefaultMachineSettings(1).deviceName;
  EXPECT_EQ(ReplyPayload(Ask(GetDevName)), Bytes(name.begin(), name.end()));
  Make({"bad-seq"});
  const Bytes late = Ask(ReadRTC);
  // The fault sends the number just before the request's own, as a late reply to the previous
  // request would.
  EXPECT_EQ(GetBigEndian(late.data() + 7, 4), maker_.Sequence() - 1);
}

TEST_F(SimMachineTest, FrozenClockKeepsItsTimeButCanBeSet) {
  Make({"frozen"});
  // Five seconds apart, the two readings are the same to the last byte.
  EXPECT_EQ(ReplyPayload(Ask(ReadRTC, {}, 0)), ReplyPayload(Ask(ReadRTC, {}, 5'000'000)));
  Ask(SetRTCDirect, SealedRecord(ResetRecord), 6'000'000);
  // Three seconds after the set the clock still shows the record it was given: the set is taken,
  // but the clock does not begin to run.
  EXPECT_EQ(ReplyPayload(Ask(ReadRTC, {}, 9'000'000)),
            Bytes(ResetRecord.Bytes(), ResetRecord.Bytes() + 9));
}

TEST_F(SimMachineTest, WeekdayFaultCoversTheReadingsAsked) {
  // Without a value the fault covers each reading, with =3 it begins at the third and stays, and
  // with =2,2 it covers two readings from the second on, so the fourth is healthy again.
  const struct {
    const char* fault;
    std::vector<bool> failed;  // readings 1, 2, ...
  } rows[] = {
      {"weekday-255", {true, true, true}},
      {"weekday-255=3", {false, false, true, true, true}},
      {"weekday-255=2,2", {false, true, true, false, false}},
  };
  for (const auto& row : rows) {
    Make({row.fault});
    for (std::size_t k = 0; k < row.failed.size(); ++k) {
      // Other commands do not count as readings.
      Ask(GetDevID);
      const Bytes reading = ReplyPayload(Ask(ReadRTC));
      ASSERT_EQ(reading.size(), 9u);
      // Payload byte 7 is the weekday. k counts from 0, so reading k + 1 belongs to failed[k].
      EXPECT_EQ(reading[7] == ClockFaultWeekday, row.failed[k])
          << row.fault << " reading " << k + 1;
      if (!row.failed[k]) {
        // A healthy reading shows 5, the Friday on which Make starts the clock.
        EXPECT_EQ(reading[7], 5) << row.fault;
      }
    }
  }
}

TEST_F(SimMachineTest, OtherPasswordRefusesTheToolsBlocks) {
  Make({"other-password"});
  EXPECT_EQ(SetStatus(SealedRecord(ResetRecord)), SetClockNotUnsealed);
  // The status alone looks like any wrong password; the fault bit is what tells that the machine
  // was set up to refuse.
  EXPECT_NE(last_.faults & FaultBit(FaultKind::OtherPassword), 0u);
}

TEST_F(SimMachineTest, StopsReadingAfterTheRequestsItWasGiven) {
  Make({"stop-reading=2"});
  EXPECT_FALSE(Ask(ReadRTC).empty());
  // With a count of 2 the machine still reads after the first request and stops as soon as it has
  // answered the second. The third gets nothing.
  EXPECT_TRUE(machine_->Reading());
  EXPECT_FALSE(Ask(ReadRTC).empty());
  EXPECT_FALSE(machine_->Reading());
  EXPECT_TRUE(Ask(ReadRTC).empty());
  Make({"stop-reading"});
  // Without a count it stops before any request has come.
  EXPECT_FALSE(machine_->Reading());
}

TEST_F(SimMachineTest, UnplugsOnTheRequestAfterItsCount) {
  Make({"unplug-after-requests=2"});
  EXPECT_FALSE(Ask(ReadRTC).empty());
  EXPECT_FALSE(Ask(GetDevID).empty());
  // Reaching the count is not enough: two requests are answered and the third sets off the unplug,
  // itself without a reply.
  EXPECT_FALSE(machine_->Unplugged());
  EXPECT_TRUE(Ask(ReadRTC).empty());
  EXPECT_TRUE(last_.unplug);
  EXPECT_TRUE(machine_->Unplugged());
  EXPECT_TRUE(Ask(GetDevID).empty());
  // The answer flags the unplug only on the request that caused it, so a caller acts on it once,
  // while Unplugged stays true.
  EXPECT_FALSE(last_.unplug);
}

TEST_F(SimMachineTest, ADeviceOfAnotherKindSaysNothing) {
  MachineSettings settings = DefaultMachineSettings(1);
  settings.answers = false;
  Make(settings);
  EXPECT_TRUE(Ask(GetDevID).empty());
  // GetDevID is a known command, so this silence must not be reported as an unknown one.
  EXPECT_FALSE(last_.unknownCommand);
}

}  // namespace
}  // namespace kiv
