// Cutting reads into requests: merged, split, damaged and surrounded by garbage.
#include "simulator/request_splitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/simulator/sim_test_support.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests feed lists of reads to a RequestSplitter and compare what comes out: the sequences of
// the requests found, in order, and the number of bytes thrown away. Split does the feeding,
// either with a splitter of its own or with one the test passes in to keep its state between
// calls. Together the two results account for the input, apart from bytes still pending.
struct Cut {
  std::vector<std::uint32_t> sequences;
  std::size_t discarded = 0;
};

// Feeds the reads one by one, taking requests after each, as the service does.
Cut Split(const std::vector<Bytes>& reads, RequestSplitter& splitter) {
  Cut cut;
  for (const Bytes& read : reads) {
    std::span<const std::uint8_t> rest(read);
    do {
      // Append may take less than it is offered. Taking out the finished requests makes room, and
      // the remainder is offered again until none is left.
      rest = rest.subspan(splitter.Append(rest));
      RequestView request;
      while (splitter.Next(request)) cut.sequences.push_back(request.sequence);
    } while (!rest.empty());
  }
  // Read once after the last read, so it sums up the whole call.
  cut.discarded = splitter.TakeDiscarded();
  return cut;
}

// For tests that need no state afterwards: whatever is pending is lost with the splitter.
Cut Split(const std::vector<Bytes>& reads) {
  RequestSplitter splitter;
  return Split(reads, splitter);
}

class RequestSplitterTest : public ::testing::Test {
 protected:
  test::RequestMaker maker_;
  // Takes a new sequence number on each call, so two calls give different frames.
  Bytes First() { return maker_.Make(1); }
};

TEST_F(RequestSplitterTest, CutsThreeMergedRequestsOfOneRead) {
  const Bytes a = maker_.Make(1), b = maker_.Make(8), c = maker_.Make(10);
  const Cut cut = Split({test::Concat({a, b, c})});
  EXPECT_EQ(cut.sequences, (std::vector<std::uint32_t>{0x12345679, 0x1234567A, 0x1234567B}));
  EXPECT_EQ(cut.discarded, 0u);
}

TEST_F(RequestSplitterTest, JoinsARequestSplitAtAnyByte) {
  const Bytes frame = maker_.Make(26, Bytes(257, 0x33));
  // Tries each inner cut of the 279-byte frame. Neither part may be counted as discarded, wherever
  // the cut falls.
  for (std::size_t at = 1; at < frame.size(); ++at) {
    const Cut cut = Split({Bytes(frame.begin(), frame.begin() + static_cast<long>(at)),
                           Bytes(frame.begin() + static_cast<long>(at), frame.end())});
    EXPECT_EQ(cut.sequences, std::vector<std::uint32_t>{0x12345679}) << "split at " << at;
    EXPECT_EQ(cut.discarded, 0u) << "split at " << at;
  }
}

TEST_F(RequestSplitterTest, TakesRequestsOneByteAtATime) {
  const Bytes all = test::Concat({maker_.Make(1), maker_.Make(26, Bytes(257, 1)), maker_.Make(8)});
  std::vector<Bytes> reads;
  for (std::uint8_t b : all) reads.push_back({b});
  EXPECT_EQ(Split(reads).sequences.size(), 3u);
}

TEST_F(RequestSplitterTest, SkipsWhatStartsNoRequest) {
  const Bytes good = maker_.Make(1);
  Bytes badCrc = maker_.Make(1);
  // Flips one bit of the CRC and leaves the rest of the frame sound.
  badCrc.back() ^= 1;
  const Bytes truncated(good.begin(), good.begin() + 15);
  const Bytes sealed = maker_.Make(26, Bytes(257, 9));
  // 30 bytes of a 279-byte frame: enough to look like a request that is still arriving.
  const Bytes sealedHead(sealed.begin(), sealed.begin() + 30);
  // Only bytes that can no longer start a request are counted. So 5000 bytes of 0xEE all go, but
  // of 3000 lead bytes the last one may still begin a frame and is kept, which leaves 2999. In
  // "leads in the garbage" the six bytes look like a head until the next lead byte breaks it.
  const struct {
    const char* name;
    std::vector<Bytes> reads;
    std::size_t requests;
    std::size_t discarded;
  } rows[] = {
      {"garbage before", {test::Concat({{'x', 'y', 'z'}, good})}, 1, 3},
      {"leads in the garbage", {test::Concat({{0x1A, 0x1A, '$', 0x1A, '$', 'i'}, good})}, 1, 6},
      {"bad crc then good", {test::Concat({badCrc, good})}, 1, 21},
      {"truncated then good, one read", {test::Concat({truncated, good})}, 1, 15},
      {"truncated then good, two reads", {truncated, good}, 1, 15},
      {"good then garbage", {test::Concat({good, {0x00, 0xFF, 0x1B}})}, 1, 3},
      // Its head is sound and claims 279 bytes: a fragment once a whole request turns up
      // inside it, whether that comes in the same read or a later one.
      {"head of a long one then good, one read", {test::Concat({sealedHead, good})}, 1, 30},
      {"head of a long one then good, two reads", {sealedHead, good}, 1, 30},
      {"only garbage", {Bytes(5000, 0xEE)}, 0, 5000},
      {"only leads", {Bytes(3000, 0x1A)}, 0, 2999},
  };
  for (const auto& row : rows) {
    RequestSplitter splitter;
    const Cut cut = Split(row.reads, splitter);
    EXPECT_EQ(cut.sequences.size(), row.requests) << row.name;
    EXPECT_EQ(cut.discarded, row.discarded) << row.name;
  }
}

TEST_F(RequestSplitterTest, WaitsForTheRestOfAnUnfinishedRequest) {
  const Bytes frame = First();
  RequestSplitter splitter;
  Split({Bytes(frame.begin(), frame.begin() + 10)}, splitter);
  // Unfinished bytes are held as pending; the second call to Split completes them with the same
  // splitter.
  EXPECT_EQ(splitter.Pending(), 10u);
  const Cut cut = Split({Bytes(frame.begin() + 10, frame.end())}, splitter);
  EXPECT_EQ(cut.sequences.size(), 1u);
  EXPECT_EQ(splitter.Pending(), 0u);
}

TEST_F(RequestSplitterTest, TakesMoreThanItHoldsInOneRead) {
  std::vector<Bytes> frames;
  // Alternates frames of 279 and 21 bytes, 200 of each, 60000 bytes in all, so frames of both
  // sizes meet the end of the buffer at varying places.
  for (int i = 0; i < 400; ++i)
    frames.push_back(maker_.Make(i % 2 ? 1 : 26, Bytes(i % 2 ? 0 : 257)));
  Bytes all;
  for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
  ASSERT_GT(all.size(), RequestSplitter::Capacity);
  const Cut cut = Split({all});
  ASSERT_EQ(cut.sequences.size(), 400u);
  // The first sequence is 0x12345679, so the 400th is 0x12345678 + 400; a lost request would show
  // in the count above.
  EXPECT_EQ(cut.sequences.back(), 0x12345678u + 400);
  EXPECT_EQ(cut.discarded, 0u);
}

TEST_F(RequestSplitterTest, ResetDropsAHalfRequest) {
  const Bytes frame = First();
  RequestSplitter splitter;
  Split({Bytes(frame.begin(), frame.begin() + 12)}, splitter);
  splitter.Reset();
  // Bytes dropped by Reset are counted as discarded, so they can still be reported.
  EXPECT_EQ(splitter.TakeDiscarded(), 12u);
  // The rest alone is no request, and the next whole one is.
  const Cut cut = Split({Bytes(frame.begin() + 12, frame.end()), maker_.Make(8)}, splitter);
  // First took 0x12345679 for the halved frame, so the whole one carries the next number.
  EXPECT_EQ(cut.sequences, std::vector<std::uint32_t>{0x1234567A});
}

}  // namespace
}  // namespace kiv
