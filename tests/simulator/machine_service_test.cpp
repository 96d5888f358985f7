// One machine at work: reads in, replies out in transfers, faults over time, the trace.
#include "simulator/machine_service.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "protocol/command_exchange.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/capture_file.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests drive one MachineService by hand: bytes go in through Receive, replies come out of its
// queue through TakeDue, and the trace is read back from the capture file that trace_ writes to.
// The fixture's time_ supplies the moment for each call, and a test moves it with Advance to reach
// a due time or a deadline. Make has to run first, because service_ is null until then. The last
// two tests put the tool's own Link on top of the service through a ServicePort, so both ends of
// the protocol meet.
class MachineServiceTest : public ::testing::Test {
 protected:
  // Replaces the service with a fresh one, so a test can call it once per table row. The capture
  // is not cleared: trace lines of earlier services in the same test stay in it. An idLength of 0
  // keeps the default device ID; another value pads or cuts the ID to that length.
  void Make(std::initializer_list<const char*> faults = {}, TransferPolicy policy = UsblpTransfers,
            std::size_t idLength = 0) {
    MachineSettings settings = DefaultMachineSettings(1);
    if (idLength != 0) settings.deviceId.resize(idLength, DeviceIdFiller);
    std::string error;
    for (const char* f : faults) EXPECT_TRUE(ApplyFault(f, settings.faults, error)) << error;
    service_ = std::make_unique<MachineService>(settings, policy, trace_);
    // Both arguments describe the same instant, once on the steady clock and once as local civil
    // time, which ties the machine's clock to the fake time.
    service_->Start(time_.Now(), time_.LocalCivilMicros(time_.now.wallMicros));
  }
  // Gives all lines captured since the test began, without their line ends.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(capture_.Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The sequence follows the lead byte, two length bytes and four header bytes, hence offset 7.
  // The caller must pass a reply of at least 11 bytes.
  static std::uint32_t SequenceOf(const Bytes& reply) { return GetBigEndian(reply.data() + 7, 4); }

  test::FakeTime time_;
  test::CaptureFile capture_;
  // Built from capture_, so it must be declared after it; service_ comes later still and is
  // therefore destroyed before the trace it was given.
  TraceLog trace_{capture_.get()};
  test::RequestMaker maker_;
  std::unique_ptr<MachineService> service_;
};

TEST_F(MachineServiceTest, TracesItsTrueOffsetAndDriftAtTheStart) {
  Make();
  EXPECT_TRUE(TraceLines().empty()) << "nothing to say of a machine on time";
  MachineSettings settings = DefaultMachineSettings(1);
  // -35'250 microseconds is traced as -35.250 ms: the sign and all three decimals must survive.
  settings.startOffsetMicros = -35'250;
  settings.driftPpm = 200;
  service_ = std::make_unique<MachineService>(settings, UsblpTransfers, trace_);
  service_->Start(time_.Now(), time_.LocalCivilMicros(time_.now.wallMicros));
  // No request follows Start here, so the line is flushed by hand before the capture is read.
  trace_.Flush();
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 1 "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" - - clock offset -35.250 ms drift +200.000 ppm")) << lines[0];
}

TEST_F(MachineServiceTest, AnswersMergedRequestsInOrder) {
  Make();
  // The maker numbers its requests one after another, here 0x12345679, 0x1234567A and 0x1234567B,
  // so the sequences in the replies show their order.
  const Bytes read =
      test::Concat({maker_.Make(ReadRTC), maker_.Make(GetDevID), maker_.Make(GetDevName)});
  service_->Receive(read, time_.Now());
  const test::DueReplies due = test::TakeDue(*service_, time_.now.steadyMicros);
  ASSERT_EQ(due.frames.size(), 3u);
  EXPECT_EQ(SequenceOf(due.frames[0]), 0x12345679u);
  EXPECT_EQ(due.frames[1][11], GetDevID);
  EXPECT_EQ(SequenceOf(due.frames[2]), 0x1234567Bu);
  // A reply is 18 bytes longer than its payload: 9 clock bytes give 27, the 13-character ID 31 and
  // the 15-character name 33. Each reply leaves as a transfer of its own even though the requests
  // came merged.
  EXPECT_EQ(due.transfers, (std::vector<std::size_t>{27, 31, 33}));
  EXPECT_EQ(TraceLines().size(), 3u);
}

TEST_F(MachineServiceTest, CutsRepliesAsUsblpDeliversThem) {
  // With 18 bytes around the ID, 1005 makes a reply of 1023, which ends in a short transfer. 1006
  // makes exactly 1024, so an empty transfer has to follow to mark the end. 1280 makes 1298, cut
  // into 1024 and 274. The whole-reply policy cuts nothing and adds no empty transfer.
  const struct {
    TransferPolicy policy;
    std::size_t idLength;
    std::vector<std::size_t> transfers;
  } rows[] = {
      {UsblpTransfers, 1005, {1023}},      {UsblpTransfers, 1006, {1024, 0}},
      {UsblpTransfers, 1007, {1024, 1}},   {UsblpTransfers, 1280, {1024, 274}},
      {WholeReplyTransfers, 1006, {1024}}, {WholeReplyTransfers, 1280, {1298}},
  };
  for (const auto& row : rows) {
    Make({}, row.policy, row.idLength);
    service_->Receive(maker_.Make(GetDevID), time_.Now());
    const test::DueReplies due = test::TakeDue(*service_, time_.now.steadyMicros);
    EXPECT_EQ(due.transfers, row.transfers) << row.idLength;
    ASSERT_EQ(due.frames.size(), 1u);
    EXPECT_EQ(due.frames[0].size(), row.idLength + 18);
    // The empty transfer counts too: the queue is done with a reply only once its last transfer
    // has been taken.
    EXPECT_TRUE(service_->Replies().Empty());
  }
}

// split-reply and empty-reads: what the tool's reads then see, and when.
TEST_F(MachineServiceTest, HandsRepliesOverInPiecesAndAfterEmptyTransfers) {
  const struct {
    std::vector<const char*> faults;
    std::size_t idLength;
    std::vector<std::size_t> transfers;
    std::vector<std::int64_t> atMicros;  // from the request's arrival
  } rows[] = {
      {{"split-reply=10"}, 0, {10, 10, 10, 1}, {0, 2000, 4000, 6000}},
      {{"empty-reads=2"}, 0, {0, 0, 31}, {0, 0, 0}},
      {{"empty-reads=1", "split-reply=16"}, 0, {0, 16, 15}, {0, 0, 2000}},
      {{"split-reply=600"}, 1280, {600, 600, 98}, {0, 2000, 4000}},
      {{"split-reply=1024"}, 1006, {1024, 0}, {0, 0}},
  };
  for (const auto& row : rows) {
    MachineSettings settings = DefaultMachineSettings(1);
    if (row.idLength != 0) settings.deviceId.resize(row.idLength, DeviceIdFiller);
    std::string error;
    for (const char* f : row.faults) ASSERT_TRUE(ApplyFault(f, settings.faults, error)) << error;
    service_ = std::make_unique<MachineService>(settings, UsblpTransfers, trace_);
    service_->Start(time_.Now(), time_.LocalCivilMicros(time_.now.wallMicros));
    const std::int64_t arrival = time_.now.steadyMicros;
    service_->Receive(maker_.Make(GetDevID), time_.Now());
    std::vector<std::size_t> transfers;
    std::vector<std::int64_t> at;
    Bytes frame;
    std::span<const std::uint8_t> transfer;
    while (!service_->Replies().Empty()) {
      const std::int64_t due = service_->Replies().FrontDue();
      if (due > time_.now.steadyMicros) time_.Advance(due - time_.now.steadyMicros);
      ASSERT_TRUE(service_->Replies().NextTransfer(time_.now.steadyMicros, transfer));
      transfers.push_back(transfer.size());
      at.push_back(time_.now.steadyMicros - arrival);
      frame.insert(frame.end(), transfer.begin(), transfer.end());
      service_->Replies().Sent(transfer.size(), time_.now.steadyMicros);
    }
    EXPECT_EQ(transfers, row.transfers) << row.faults.back();
    EXPECT_EQ(at, row.atMicros) << row.faults.back();
    std::string diagnostic;
    EXPECT_TRUE(test::ToolAccepts(frame, maker_.Sequence(), GetDevID, &diagnostic))
        << row.faults.back() << ": " << diagnostic;
  }
}

TEST_F(MachineServiceTest, DelaysRepliesFromTheirArrival) {
  Make({"delay=300"});
  service_->Receive(maker_.Make(ReadRTC), time_.Now());
  const std::int64_t arrival = time_.now.steadyMicros;
  // The second request comes 100 ms after the first, so its reply is due at 400 ms, not 300 ms.
  // FrontDue still gives the time of the older one.
  time_.Advance(100'000);
  service_->Receive(maker_.Make(ReadRTC), time_.Now());
  EXPECT_EQ(service_->Replies().FrontDue(), arrival + 300'000);
  // One microsecond early, nothing may leave.
  EXPECT_TRUE(test::TakeDue(*service_, arrival + 299'999).frames.empty());
  EXPECT_EQ(test::TakeDue(*service_, arrival + 300'000).frames.size(), 1u);
  EXPECT_EQ(test::TakeDue(*service_, arrival + 400'000).frames.size(), 1u);
}

TEST_F(MachineServiceTest, DelaysOnlyTheFirstCountRepliesWhenGivenACount) {
  Make({"delay=300,2"});
  for (int i = 0; i < 4; ++i) {
    service_->Receive(maker_.Make(ReadRTC), time_.Now());
    const std::size_t due = test::TakeDue(*service_, time_.now.steadyMicros).frames.size();
    EXPECT_EQ(due, i < 2 ? 0u : 1u) << "reply " << i;
    // 400 ms is past the 300 ms delay, so the drain below empties the queue and the next round
    // counts only its own reply.
    time_.Advance(400'000);
    test::TakeDue(*service_, time_.now.steadyMicros);
  }
}

TEST_F(MachineServiceTest, KeepsRepliesForTheNextConnection) {
  Make({"delay=800"});
  service_->Connected(time_.Now());
  service_->Receive(maker_.Make(ReadRTC), time_.Now());
  // The reply is due at 800 ms, the connection ends at 500 ms and the next one begins at 1500 ms.
  // The reply is overdue by then and goes to the new connection.
  time_.Advance(500'000);
  service_->Disconnected(time_.Now());
  time_.Advance(1'000'000);
  service_->Connected(time_.Now());
  const test::DueReplies due = test::TakeDue(*service_, time_.now.steadyMicros);
  ASSERT_EQ(due.frames.size(), 1u);
  EXPECT_EQ(SequenceOf(due.frames[0]), 0x12345679u);
}

TEST_F(MachineServiceTest, ANewConnectionStartsWithoutHalfARequest) {
  Make();
  const Bytes frame = maker_.Make(ReadRTC);
  // 12 of the frame's 21 bytes arrive before the disconnect. If they were kept, the 9 that follow
  // would complete the request and ReadRTC would be answered as well.
  service_->Receive({frame.data(), 12}, time_.Now());
  service_->Disconnected(time_.Now());
  service_->Connected(time_.Now());
  service_->Receive({frame.data() + 12, frame.size() - 12}, time_.Now());
  service_->Receive(maker_.Make(GetDevID), time_.Now());
  const test::DueReplies due = test::TakeDue(*service_, time_.now.steadyMicros);
  ASSERT_EQ(due.frames.size(), 1u);
  EXPECT_EQ(due.frames[0][11], GetDevID);
  const std::vector<std::string> lines = TraceLines();
  // The 12 bytes are reported first, ahead of the line for GetDevID.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" - - discarded 12 bytes"), std::string::npos) << lines[0];
}

TEST_F(MachineServiceTest, DropsRepliesBeyondItsQueue) {
  Make();
  // Nothing is taken out in this loop, so the last two replies find the queue full.
  for (std::size_t k = 0; k < ReplyQueue::Capacity + 2; ++k)
    service_->Receive(maker_.Make(ReadRTC), time_.Now());
  EXPECT_EQ(service_->Replies().Size(), ReplyQueue::Capacity);
  const std::vector<std::string> lines = TraceLines();
  // A dropped reply still gets its trace line, so there are two more lines than queued replies.
  ASSERT_EQ(lines.size(), ReplyQueue::Capacity + 2);
  // 16 is the length of " replied dropped".
  EXPECT_EQ(lines.back().substr(lines.back().size() - 16), " replied dropped");
  // The oldest go out first.
  EXPECT_EQ(SequenceOf(test::TakeDue(*service_, time_.now.steadyMicros).frames.front()),
            0x12345679u);
}

TEST_F(MachineServiceTest, UnplugsWhenItsTimeComes) {
  Make({"unplug-after-seconds=1.5"});
  const std::int64_t start = time_.now.steadyMicros;
  // The 1.5 seconds count from Start, which Make called at this same fake time.
  EXPECT_EQ(service_->UnplugAt(), start + 1'500'000);
  EXPECT_FALSE(service_->UnplugDue(start + 1'499'999));
  EXPECT_TRUE(service_->UnplugDue(start + 1'500'000));
  // Marking it clears the deadline, so the unplug comes due once only, and requests after it get
  // no reply.
  service_->MarkUnplugged(time_.Now());
  EXPECT_FALSE(service_->UnplugDue(start + 2'000'000));
  EXPECT_EQ(service_->UnplugAt(), NoDeadline);
  service_->Receive(maker_.Make(ReadRTC), time_.Now());
  EXPECT_TRUE(service_->Replies().Empty());
  EXPECT_NE(TraceLines().back().find(" - - unplugged"), std::string::npos);
}

TEST_F(MachineServiceTest, UnplugsMidReadAndLeavesTheRestUnread) {
  Make({"unplug-after-requests=1"});
  service_->Receive(
      test::Concat({maker_.Make(ReadRTC), maker_.Make(ReadRTC), maker_.Make(ReadRTC)}),
      time_.Now());
  // The first request is answered, the second triggers the unplug and the third is never looked
  // at. That is why one reply is queued and two lines are traced, not three.
  EXPECT_TRUE(service_->UnplugDue(time_.now.steadyMicros));
  EXPECT_EQ(service_->Replies().Size(), 1u);
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("no-reply fault=unplug-after-requests"), std::string::npos) << lines[1];
}

TEST_F(MachineServiceTest, TheToolsLinkSetsAndReadsTheClock) {
  Make();
  test::ServicePort port(*service_, time_);
  Link link(port);
  link.InitLink(RtcAppHeader, LinkTag, 0);

  // Zeroed and longer than the 13 bytes expected, so the text ends in a zero for the string
  // comparison.
  std::uint8_t id[21]{};
  EXPECT_EQ(link.Query(GetDevID, {}, id), 13u);
  EXPECT_STREQ(reinterpret_cast<const char*>(id), "KIV-RTC-SIM-1");

  // The year is stored high byte first: 0x07E8 is 2024. The 5 is the weekday, Friday.
  const ClockRecord record{{0x07, 0xE8}, 7, 19, 8, 30, 0, 5, 0};
  // Starts at a value no step here expects, so the 0 below must have been written by the call.
  std::uint32_t status = 99;
  // Moves off the instant of Start, so the check below shows that the set begins its second on
  // arrival instead of keeping the old fraction.
  time_.Advance(123'456);
  const std::int64_t arrival = time_.now.steadyMicros;
  ASSERT_EQ(link.SendSealed(SetRTCDirect, DefaultMachinePassword, {record.Bytes(), 9}, status), 1);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(service_->Machine().Clock().CivilMicrosAt(arrival),
            test::Civil(2024, 7, 19, 8, 30, 0) * MicrosPerSecond);

  // One microsecond short of a full second after the set, the reading is unchanged; the next
  // microsecond turns the second to 1.
  time_.Advance(999'999);
  const ClockRecord* read = link.ReadClock();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, record);
  time_.Advance(1);
  read = link.ReadClock();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->second, 1);

  // A refused set is still a sound exchange: SendSealed returns 1 and the refusal is in status
  // alone.
  ASSERT_EQ(link.SendSealed(SetRTCDirect, "not the password", {record.Bytes(), 9}, status), 1);
  EXPECT_EQ(status, SetClockNotUnsealed);
  const ClockRecord bad{{0x07, 0xE8}, 2, 30, 8, 30, 0, 5, 0};
  ASSERT_EQ(link.SendSealed(SetRTCDirect, DefaultMachinePassword, {bad.Bytes(), 9}, status), 1);
  EXPECT_EQ(status, SetClockBadDateTime);

  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[1].find(" SetRTCDirect 1234567a status 0 set 2024-07-19 08:30:00"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[4].find(" SetRTCDirect 1234567d status 1"), std::string::npos) << lines[4];
}

TEST_F(MachineServiceTest, TheToolsLinkSeesEachFault) {
  const struct {
    const char* fault;
    bool readOk;
    std::vector<std::uint32_t> reads;  // of the ReadRTC reply
  } rows[] = {{"no-reply", false, {}},
              {"bad-crc", false, {27}},
              {"bad-seq", false, {27}},
              {"delay=400", true, {27}},
              {"delay=600", false, {}},
              {"frozen", true, {27}},
              {"split-reply=8", true, {8, 8, 8, 3}},
              {"empty-reads=3", true, {0, 0, 0, 27}}};
  for (const auto& row : rows) {
    Make({row.fault});
    test::ServicePort port(*service_, time_);
    Link link(port);
    link.InitLink(RtcAppHeader, LinkTag, 0);
    EXPECT_EQ(link.ReadClock() != nullptr, row.readOk) << row.fault;
    EXPECT_EQ(port.reads, row.reads) << row.fault;
  }
}

}  // namespace
}  // namespace kiv
