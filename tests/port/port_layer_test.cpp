// Opening, timed transfers and draining, on a scripted backend: the sequences that real
// sockets cannot produce (an unplugged usblp port, EAGAIN, EBUSY).
#include "port/port_layer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "tests/port/port_fakes.h"
#include "tests/port/printer_path.h"

namespace kiv {
namespace {

using testing::CountingNotifier;
using testing::FakeBackend;
using testing::FakeLister;

// Has the vendor part at the offset the gate wants, so this entry can be opened.
const std::string MachinePath = testing::PrinterPath("5e2d", "a001", "SIM0001");
// Passes discovery's vendor test, but not the gate of the open.
const std::string OffsetPath = "\\\\?\\usb##vid_5e2d&pid_a001#SIM0002";

// Machine and OffsetEntry follow the order of the fixture's list. FreeEntry is inside the table
// but beyond the two recorded entries.
constexpr int Machine = 0;
constexpr int OffsetEntry = 1;
constexpr int FreeEntry = 5;

// Starts each test with two recorded entries and no open port. notifier_ is declared before layer_
// and so is destroyed after it, which keeps the pointer given to the layer valid for the layer's
// whole life.
class PortLayerTest : public ::testing::Test {
 protected:
  PortLayerTest() {
    auto lister = std::make_unique<FakeLister>();
    // The nodes 40 and 41 differ from the port numbers 0 and 1 and from the fake's handles, which
    // start at 10, so a mix-up of the three would show.
    lister->interfaces = {{MachinePath, 0, 40}, {OffsetPath, 1, 41}};
    auto backend = std::make_unique<FakeBackend>();
    backend_ = backend.get();
    layer_ = std::make_unique<PortLayer>(std::move(lister), std::move(backend), &notifier_);
    EXPECT_EQ(layer_->EnumeratePorts(), 2);
  }

  // count goes in as the size wanted and comes back as the size moved.
  int Read(int index, std::uint32_t& count) { return layer_->ReadPort(index, buffer_, count); }
  int Write(int index, std::uint32_t& count) { return layer_->WritePort(index, buffer_, count); }
  int Handle(int index) const { return layer_->Table().entries[index].handle; }

  FakeBackend* backend_;
  CountingNotifier notifier_;
  std::unique_ptr<PortLayer> layer_;
  std::uint8_t buffer_[1298] = {};
};

TEST_F(PortLayerTest, BothDataStreamNamesOpenTheRecordedNode) {
  for (const char* stream : {"pipe01", ""}) {
    const int handle = layer_->OpenPort(Machine, stream);
    EXPECT_GE(handle, 0) << stream;
    EXPECT_EQ(Handle(Machine), handle);
    // The name is the path, a backslash and the stream; with the empty stream it ends in the
    // backslash.
    EXPECT_EQ(layer_->OpenName(), MachinePath + "\\" + stream);
    EXPECT_EQ(layer_->LastOpenError(), 0);
    layer_->ClosePort(Machine);
  }
  EXPECT_EQ(backend_->openedNodes, (std::vector<int>{40, 40}));
  // The stream is added to the open name alone. If it were added to the entry, a second open would
  // build on a path that is already too long.
  EXPECT_STREQ(layer_->Table().entries[Machine].interfacePath, MachinePath.c_str());
}

TEST_F(PortLayerTest, OtherStreamNamesFailTheOpen) {
  // The stream is compared whole and by case, and a refused name does not reach the backend.
  for (const char* stream : {"pipe02", "PIPE01", "pipe01\\", "\\", "pipe01/../x"}) {
    EXPECT_EQ(layer_->OpenPort(Machine, stream), -1) << stream;
    EXPECT_EQ(Handle(Machine), -1) << stream;
  }
  EXPECT_TRUE(backend_->openedNodes.empty());
}

TEST_F(PortLayerTest, GateRefusesWithoutTouchingTheEntry) {
  // Two ways to fail the gate: OffsetEntry has its vendor part at offset 9 instead of 8, and
  // FreeEntry has an empty path.
  for (int index : {OffsetEntry, FreeEntry}) {
    EXPECT_EQ(layer_->OpenPort(index, "pipe01"), -1) << index;
    std::uint32_t count = 21;
    EXPECT_EQ(Write(index, count), 0) << index;
    // A transfer refused before it starts leaves count alone. One that starts and then fails sets
    // it to 0, as the rows of TransferCases show.
    EXPECT_EQ(count, 21u) << "count untouched, entry " << index;
    count = 64;
    EXPECT_EQ(Read(index, count), 0) << index;
    EXPECT_EQ(count, 64u) << "count untouched, entry " << index;
  }
  EXPECT_TRUE(backend_->openedNodes.empty());
  EXPECT_TRUE(backend_->polls.empty());
}

TEST_F(PortLayerTest, IndicesOutsideTheTableFailSafely) {
  // The first index below the table, the first above it and one far off; nothing may be read from
  // the entries for them.
  for (int index : {-1, PortTableSize, 1000}) {
    std::uint32_t count = 21;
    EXPECT_EQ(layer_->OpenPort(index, "pipe01"), -1);
    EXPECT_EQ(Write(index, count), 0);
    EXPECT_EQ(Read(index, count), 0);
    EXPECT_EQ(layer_->DrainPort(index), 0u);
    layer_->ClosePort(index);
  }
  EXPECT_TRUE(backend_->openedNodes.empty());
}

TEST_F(PortLayerTest, FailedOpenKeepsItsErrno) {
  for (int error : {EBUSY, EACCES, ENOENT}) {
    // The backend reports failure as a negative errno, while the layer gives it back positive.
    backend_->openResults.push_back(-error);
    EXPECT_EQ(layer_->OpenPort(Machine, "pipe01"), -1);
    EXPECT_EQ(Handle(Machine), -1);
    EXPECT_EQ(layer_->LastOpenError(), error);
  }
  // The script is used up, so this open succeeds and must clear the ENOENT of the last round.
  EXPECT_GE(layer_->OpenPort(Machine, "pipe01"), 0);
  EXPECT_EQ(layer_->LastOpenError(), 0);
}

TEST_F(PortLayerTest, EachEntryKeepsItsOwnOpenErrorUntilTheNextEnumeration) {
  backend_->openResults.push_back(-EACCES);
  EXPECT_EQ(layer_->OpenPort(Machine, "pipe01"), -1);
  // This second failure must not overwrite the first entry's error, as one shared value would.
  EXPECT_EQ(layer_->OpenPort(OffsetEntry, "pipe01"), -1);  // the gate: ENODEV
  EXPECT_EQ(layer_->OpenError(Machine), EACCES);
  EXPECT_EQ(layer_->OpenError(OffsetEntry), ENODEV);
  EXPECT_EQ(layer_->OpenError(FreeEntry), 0);
  for (int outside : {-1, PortTableSize}) EXPECT_EQ(layer_->OpenError(outside), 0);
  ASSERT_EQ(layer_->EnumeratePorts(), 2);
  EXPECT_EQ(layer_->OpenError(Machine), 0);
  EXPECT_EQ(layer_->OpenError(OffsetEntry), 0);
}

TEST_F(PortLayerTest, ReadAndWriteReopenAClosedEntryWithTheEmptyStreamName) {
  std::uint32_t count = 21;
  // No open came before: the write opens the entry itself. The empty stream in the open name tells
  // this from an explicit open with pipe01.
  EXPECT_EQ(Write(Machine, count), 1);
  EXPECT_EQ(count, 21u);
  EXPECT_EQ(layer_->OpenName(), MachinePath + "\\");
  const int handle = Handle(Machine);
  EXPECT_GE(handle, 0);

  layer_->ClosePort(Machine);
  backend_->pollResults.push_back(PortReadable);
  backend_->readSteps.push_back({30});
  count = sizeof buffer_;
  EXPECT_EQ(Read(Machine, count), 1);
  EXPECT_EQ(count, 30u);
  EXPECT_NE(Handle(Machine), -1);
  // One open for the write and one for the read after the close.
  EXPECT_EQ(backend_->openedNodes.size(), 2u);
}

TEST_F(PortLayerTest, ReopenThatFailsFailsTheTransferAtOnce) {
  backend_->openResults.push_back(-EBUSY);
  std::uint32_t count = 21;
  EXPECT_EQ(Write(Machine, count), 0);
  EXPECT_EQ(count, 21u);
  EXPECT_EQ(layer_->LastOpenError(), EBUSY);
  // Once the reopen has failed no write is tried, and count still holds the 21 asked for.
  EXPECT_TRUE(backend_->writeSizes.empty());
}

TEST_F(PortLayerTest, OpeningAnOpenEntryClosesItsHandleFirst) {
  const int first = layer_->OpenPort(Machine, "pipe01");
  // The fake hands out 10 and then 11, so the old handle can be told from the new one.
  const int second = layer_->OpenPort(Machine, "pipe01");
  EXPECT_NE(first, second);
  EXPECT_EQ(backend_->closedHandles, (std::vector<int>{first}));
  layer_->ClosePort(Machine);
  // Closing twice must not reach the backend again: by then the number could belong to another
  // open file.
  layer_->ClosePort(Machine);
  EXPECT_EQ(Handle(Machine), -1);
  EXPECT_EQ(backend_->closedHandles, (std::vector<int>{first, second}));
}

TEST_F(PortLayerTest, DestructionClosesOpenPorts) {
  std::vector<int> closed;
  // backend_ dangles after the reset below, so the closes are logged in a vector that outlives it.
  backend_->closeLog = &closed;  // the backend goes with the layer
  const int handle = layer_->OpenPort(Machine, "pipe01");
  layer_.reset();
  EXPECT_EQ(closed, (std::vector<int>{handle}));
}

// Time limits: what each wait was allowed.
TEST_F(PortLayerTest, TimeLimitsStartAt50And30AndTheDrainSetsTheWriteLimitTo50) {
  EXPECT_EQ(layer_->ReadTimeout(), 50u);
  EXPECT_EQ(layer_->WriteTimeout(), 30u);
  ASSERT_GE(layer_->OpenPort(Machine, "pipe01"), 0);

  // The write is tried first and waits only because it is told EAGAIN. With no poll scripted, the
  // fake then answers 0, which is a timeout.
  backend_->writeResults = {-EAGAIN};
  std::uint32_t count = 21;
  EXPECT_EQ(Write(Machine, count), 0);  // the scripted poll times out
  ASSERT_EQ(backend_->polls.size(), 1u);
  EXPECT_EQ(backend_->polls[0].events, unsigned{PortWritable});
  EXPECT_LE(backend_->polls[0].milliseconds, 30);
  // A little time passes before the rest of the limit is worked out, so whole milliseconds may
  // come to 29 instead of 30.
  EXPECT_GE(backend_->polls[0].milliseconds, 29);

  // A drain waits for quiet, whatever a command's reply limit is; it leaves that limit alone.
  for (std::uint32_t readLimit : {50u, 500u, 3000u}) {
    layer_->SetReadTimeout(readLimit);
    const std::size_t before = backend_->polls.size();
    EXPECT_EQ(layer_->DrainPort(Machine), 0u) << readLimit;  // nothing queued
    ASSERT_EQ(backend_->polls.size(), before + 1) << readLimit;
    EXPECT_EQ(backend_->polls.back().events, unsigned{PortReadable});
    EXPECT_GE(backend_->polls.back().milliseconds, static_cast<int>(DrainQuietMilliseconds) - 1);
    EXPECT_LE(backend_->polls.back().milliseconds, static_cast<int>(DrainQuietMilliseconds));
    EXPECT_EQ(layer_->ReadTimeout(), readLimit);
    EXPECT_EQ(layer_->WriteTimeout(), 50u);
  }

  // The same write again, now after a drain: the wait is 50 where it was 30.
  backend_->writeResults = {-EAGAIN};
  count = 21;
  EXPECT_EQ(Write(Machine, count), 0);
  EXPECT_GE(backend_->polls.back().milliseconds, 49);
  EXPECT_LE(backend_->polls.back().milliseconds, 50);
}

TEST_F(PortLayerTest, DrainSetsTheWriteLimitEvenWhenItsOpenFails) {
  // The gate refuses this entry, so nothing can be drained, yet the limit changes: setting it must
  // not depend on the open.
  EXPECT_EQ(layer_->DrainPort(OffsetEntry), 0u);
  EXPECT_EQ(layer_->WriteTimeout(), 50u);
}

TEST_F(PortLayerTest, DrainGivesTheCountItDiscarded) {
  backend_->pollResults.push_back(PortReadable);
  backend_->readSteps.push_back({300});
  EXPECT_EQ(layer_->DrainPort(Machine), 300u);
  // The one reply, then a wait for quiet that found nothing more.
  EXPECT_EQ(backend_->readSizes, (std::vector<std::uint32_t>{DrainBufferSize}));
  // The first poll finds the reply. The second, with nothing scripted, times out and ends the
  // drain.
  EXPECT_EQ(backend_->polls.size(), 2u);
}

// Several late replies queued: one drain takes them all, not just the first.
TEST_F(PortLayerTest, DrainTakesEveryQueuedReplyUntilQuiet) {
  backend_->pollResults = {PortReadable, PortReadable, PortReadable};
  backend_->readSteps = {{21}, {30}, {512}};
  // 563 bytes in three reads; the fourth poll finds the port quiet.
  EXPECT_EQ(layer_->DrainPort(Machine), 21u + 30u + 512u);
  EXPECT_EQ(backend_->readSizes.size(), 3u);
  EXPECT_EQ(backend_->polls.size(), 4u);
}

// A port that never goes quiet holds the drain no longer than its overall limit.
TEST_F(PortLayerTest, DrainOfAPortThatNeverGoesQuietEndsInTime) {
  // Without real sleeping the scripted polls would return at once and the time limit could not be
  // what ends the drain.
  backend_->pollTakesItsTime = true;
  for (int i = 0; i < 1000; ++i) {
    backend_->pollResults.push_back(PortReadable);
    backend_->readSteps.push_back({21});
  }
  const auto start = std::chrono::steady_clock::now();
  layer_->DrainPort(Machine);
  const auto took = std::chrono::steady_clock::now() - start;
  // The extra 100 ms allow for a slow scheduler and for the last wait.
  EXPECT_LT(took, std::chrono::milliseconds(DrainLimitMilliseconds + 100));
  EXPECT_LT(backend_->readSizes.size(), 1000u);
}

// Transfers, step by step. Each row scripts the polls and the reads or writes.
struct TransferCase {
  const char* name;
  std::deque<int> polls;
  std::deque<FakeBackend::ReadStep> reads;  // for a read
  std::deque<std::int64_t> writes;          // for a write
  bool isWrite;
  // Compared just as zero or not zero.
  int result;
  std::uint32_t count;  // the count after the call
  int notices;
};

// A read of 1024 bytes into a larger buffer does not end the reply: another is awaited, so 1024
// and 274 give 1298. An empty read then ends it well at 1024, but a timeout or an error fails it
// with count 0. An empty first read counts as success unless the poll also reported a hang-up.
// Writes poll only after EAGAIN, and 100 bytes already taken do not save one that then times out.
const TransferCase TransferCases[] = {
    // Reads of 1298 bytes.
    {"reply_in_one_read", {PortReadable}, {{21}}, {}, false, 1, 21, 0},
    {"woken_without_data", {PortReadable, PortReadable}, {{-EAGAIN}, {21}}, {}, false, 1, 21, 0},
    {"interrupted_poll", {-EINTR, PortReadable}, {{21}}, {}, false, 1, 21, 0},
    {"interrupted_read", {PortReadable, PortReadable}, {{-EINTR}, {21}}, {}, false, 1, 21, 0},
    {"split_1024_then_rest", {PortReadable, PortReadable}, {{1024}, {274}}, {}, false, 1, 1298, 0},
    {"exactly_1024_then_empty", {PortReadable, PortReadable}, {{1024}, {0}}, {}, false, 1, 1024, 0},
    {"1024_then_time_limit", {PortReadable, 0}, {{1024}}, {}, false, 0, 0, 0},
    {"nothing_within_limit", {0}, {}, {}, false, 0, 0, 0},
    {"unplug_eio", {PortReadable}, {{-EIO}}, {}, false, 0, 0, 0},
    {"unplugged_enodev", {PortHungUp}, {{-ENODEV}}, {}, false, 0, 0, 0},
    {"1024_then_eio", {PortReadable, PortReadable}, {{1024}, {-EIO}}, {}, false, 0, 0, 0},
    {"peer_gone_reads_0", {PortReadable | PortHungUp}, {{0}}, {}, false, 0, 0, 0},
    {"empty_transfer", {PortReadable}, {{0}}, {}, false, 1, 0, 0},
    {"poll_fails", {-EBADF}, {}, {}, false, 0, 0, 0},
    // Writes of 279 bytes.
    {"taken_at_once", {}, {}, {279}, true, 1, 279, 0},
    {"busy_then_taken", {PortWritable}, {}, {-EAGAIN, 279}, true, 1, 279, 0},
    {"taken_in_two_parts", {}, {}, {100, 179}, true, 1, 279, 0},
    {"busy_past_the_limit", {0}, {}, {-EAGAIN}, true, 0, 0, 1},
    {"part_taken_then_limit", {0}, {}, {100, -EAGAIN}, true, 0, 0, 1},
    {"interrupted_write", {}, {}, {-EINTR, 279}, true, 1, 279, 0},
    {"unplugged_write", {}, {}, {-ENODEV}, true, 0, 0, 0},
    {"eio_write", {}, {}, {-EIO}, true, 0, 0, 0},
    {"peer_gone_while_waiting", {PortWritable | PortHungUp}, {}, {-EAGAIN, -EPIPE}, true, 0, 0, 0},
    {"nothing_taken_no_error", {}, {}, {0}, true, 0, 0, 0},
};

// PortLayerTest already derives from the test base, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class TransferTest : public PortLayerTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferTest, EndsAsScripted) {
  const TransferCase& c = GetParam();
  // Opened before the script is loaded, so the handle can be compared at the end.
  ASSERT_GE(layer_->OpenPort(Machine, "pipe01"), 0);
  const int handle = Handle(Machine);
  backend_->pollResults = c.polls;
  backend_->readSteps = c.reads;
  backend_->writeResults = c.writes;
  std::uint32_t count = c.isWrite ? 279 : sizeof buffer_;
  const int result = c.isWrite ? Write(Machine, count) : Read(Machine, count);
  EXPECT_EQ(result != 0, c.result != 0);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(notifier_.notices, c.notices);
  // Steps left over would mean that the transfer gave up too early, which the result alone might
  // not show.
  EXPECT_TRUE(backend_->pollResults.empty()) << "scripted polls left";
  EXPECT_TRUE(backend_->readSteps.empty()) << "scripted reads left";
  EXPECT_TRUE(backend_->writeResults.empty()) << "scripted writes left";
  EXPECT_EQ(Handle(Machine), handle) << "a transfer never closes the port";
}

INSTANTIATE_TEST_SUITE_P(Scripts, TransferTest, ::testing::ValuesIn(TransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortLayerTest, SplitReplyAsksOnlyForWhatIsLeft) {
  backend_->pollResults = {PortReadable, PortReadable};
  backend_->readSteps = {{1024, 0x11}, {274, 0x22}};
  std::uint32_t count = sizeof buffer_;
  ASSERT_EQ(Read(Machine, count), 1);
  // 1298 less the 1024 already read leaves 274. Asking for the full size again would let a long
  // reply run past the buffer.
  EXPECT_EQ(backend_->readSizes, (std::vector<std::uint32_t>{1298, 274}));
  EXPECT_EQ(buffer_[1023], 0x11);
  // The second part starts right behind the first instead of overwriting it.
  EXPECT_EQ(buffer_[1024], 0x22);
  EXPECT_EQ(buffer_[1297], 0x22);
}

TEST_F(PortLayerTest, ReadThatFillsTheBufferEndsTheTransfer) {
  backend_->pollResults = {PortReadable};
  backend_->readSteps = {{1024}};
  // The same 1024 bytes that elsewhere call for another read end the transfer here, because no
  // room is left. A further wait could only time out and fail a complete reply.
  std::uint32_t count = 1024;
  EXPECT_EQ(Read(Machine, count), 1);
  EXPECT_EQ(count, 1024u);
  EXPECT_EQ(backend_->polls.size(), 1u);
}

// A device that keeps saying "ready" but has nothing: each transfer still ends at its
// limit instead of spinning on polls that no longer wait.
TEST_F(PortLayerTest, WakingInVainPastTheLimitEndsTheTransfer) {
  ASSERT_GE(layer_->OpenPort(Machine, "pipe01"), 0);
  // The first poll uses up the whole 20 ms and then reports data that is not there. After the
  // EAGAIN no time is left, so the other scripted steps stay unused.
  backend_->pollTakesItsTime = true;
  layer_->SetReadTimeout(20);
  backend_->pollResults = {PortReadable, PortReadable, PortReadable};
  backend_->readSteps = {{-EAGAIN}, {-EAGAIN}, {-EAGAIN}};
  std::uint32_t count = sizeof buffer_;
  EXPECT_EQ(Read(Machine, count), 0);
  EXPECT_EQ(backend_->polls.size(), 1u);

  backend_->polls.clear();
  backend_->pollResults = {PortWritable, PortWritable, PortWritable};
  backend_->writeResults = {-EAGAIN, -EAGAIN, -EAGAIN};
  count = 21;
  EXPECT_EQ(Write(Machine, count), 0);
  EXPECT_EQ(backend_->polls.size(), 1u);
  // The read before it ran out of time as well but gave no notice; the one counted comes from the
  // write.
  EXPECT_EQ(notifier_.notices, 1);
}

TEST_F(PortLayerTest, UnplugFailsEveryTransferAndNoticesNothing) {
  // The write fails on its first try and takes no poll, so the hang-up scripted second is left for
  // the last read.
  backend_->pollResults = {PortReadable, PortHungUp};
  backend_->readSteps = {{-EIO}, {-ENODEV}};
  backend_->writeResults = {-ENODEV};
  std::uint32_t count = sizeof buffer_;
  EXPECT_EQ(Read(Machine, count), 0);
  count = 21;
  EXPECT_EQ(Write(Machine, count), 0);
  count = sizeof buffer_;
  EXPECT_EQ(Read(Machine, count), 0);
  EXPECT_EQ(count, 0u);
  // The notice is for a write that ran out of time, not for a port that is gone.
  EXPECT_EQ(notifier_.notices, 0);
}

TEST_F(PortLayerTest, WriteTimeoutWithoutNotifierJustFails) {
  layer_->SetWriteTimeoutNotifier(nullptr);
  backend_->writeResults = {-EAGAIN};
  std::uint32_t count = 21;
  EXPECT_EQ(Write(Machine, count), 0);
  // The transfer had begun, so count drops to 0, unlike after a refused open.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(notifier_.notices, 0);
}

TEST_F(PortLayerTest, EmptyTransfersTouchNothing) {
  ASSERT_GE(layer_->OpenPort(Machine, "pipe01"), 0);
  std::uint32_t count = 0;
  // Nothing asked for is success, and the backend sees neither a read nor a write.
  EXPECT_EQ(Read(Machine, count), 1);
  EXPECT_EQ(Write(Machine, count), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(backend_->readSizes.empty());
  EXPECT_TRUE(backend_->writeSizes.empty());
}

}  // namespace
}  // namespace kiv
