#include "protocol/command_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "tests/support/scripted_port.h"

namespace kiv {
namespace {

using test::ReplyFrame;
using test::ScriptedPort;
using Bytes = std::vector<std::uint8_t>;

// A nine-byte clock record: the year is high byte first, 0x07E8 = 2024, then month 7, day 19,
// 08:30:00, weekday 5 and calibration 0.
const Bytes kJuly = {0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00};

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { link_.InitLink(RtcAppHeader, LinkTag, 0); }

  // The machine answers each request with payload, echoing its sequence and command.
  void AnswerWith(Bytes payload) {
    // The payload is captured by value because the responder runs later, after AnswerWith has
    // returned and its parameter is gone.
    port_.responder = [payload](const ScriptedPort::Request& r) {
      return ReplyFrame(ScriptedPort::SequenceOf(r),
                        static_cast<std::uint8_t>(ScriptedPort::CommandOf(r)), payload);
    };
  }

  // Must stay declared before link_: members are built in declaration order, and link_ is
  // constructed from this port.
  ScriptedPort port_;
  Link link_{port_};
};

TEST(ReplyTimeoutTest, ByCommand) {
  // 1000 stands for numbers outside the command set, which get the short wait. Commands in neither
  // list, such as 12, are not pinned here.
  for (unsigned c : {0u, 1u, 8u, 10u, 16u, 22u, 23u, 24u, 27u, 1000u})
    EXPECT_EQ(Link::ReplyTimeout(c), 500u) << c;
  for (unsigned c : {2u, 9u, 11u, 13u, 15u, 17u, 18u, 19u, 20u, 21u, 25u, 26u})
    EXPECT_EQ(Link::ReplyTimeout(c), 3000u) << c;
}

TEST_F(ExchangeTest, InitLinkCreatesOneLockAndKeepsTheSequence) {
  EXPECT_EQ(link_.Lock().Count(), 1);
  AnswerWith({'I', 'D'});
  std::uint8_t id[21]{};
  // SetUp has already called InitLink once, so these are repeat calls. They change the port used
  // for later requests but neither add to the lock count nor restart the sequence.
  for (int port = 0; port < 3; ++port) {
    link_.InitLink(RtcAppHeader, LinkTag, port);
    EXPECT_EQ(link_.Query(GetDevID, {}, id), 2u);
  }
  EXPECT_EQ(link_.Lock().Count(), 1);
  ASSERT_EQ(port_.requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(port_.requests[i].port, i);
    // The sequence is advanced before it is sent, so the first request carries InitialSequence + 1
    // and not InitialSequence itself.
    EXPECT_EQ(ScriptedPort::SequenceOf(port_.requests[i]), InitialSequence + 1 + i);
  }
}

// Links of several threads on one sequence, as the window's and its probes' are: each link's
// numbers grow, and no number is drawn twice (nor one lost, however the draws interleave).
TEST(LinkSequenceTest, LinksOnOneSequenceNeverShareANumber) {
  constexpr int Links = 4;
  constexpr int Requests = 500;
  LinkSequence sequence(0xFFFFFF00u);  // across the wrap too
  std::vector<std::unique_ptr<ScriptedPort>> ports;
  std::vector<std::thread> threads;
  for (int k = 0; k < Links; ++k) ports.push_back(std::make_unique<ScriptedPort>());
  for (int k = 0; k < Links; ++k) {
    threads.emplace_back([&sequence, port = ports[k].get()] {
      port->responder = [](const ScriptedPort::Request& r) {
        return ReplyFrame(ScriptedPort::SequenceOf(r),
                          static_cast<std::uint8_t>(ScriptedPort::CommandOf(r)), {'I', 'D'});
      };
      Link link(*port, sequence);
      link.InitLink(RtcAppHeader, LinkTag, 0);
      std::uint8_t id[21]{};
      for (int i = 0; i < Requests; ++i) link.Query(GetDevID, {}, id);
      link.CloseLinkLock();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::uint32_t> all;
  for (const auto& port : ports) {
    ASSERT_EQ(port->requests.size(), static_cast<std::size_t>(Requests));
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < port->requests.size(); ++i) {
      const std::uint32_t n = ScriptedPort::SequenceOf(port->requests[i]);
      // Growing modulo 2^32: each step forward is short of half the circle.
      if (i > 0) {
        EXPECT_LT(n - last - 1, 0x80000000u) << i;
      }
      last = n;
      all.insert(n);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(Links * Requests));
  EXPECT_EQ(sequence.Last(), 0xFFFFFF00u + Links * Requests);
}

TEST_F(ExchangeTest, ReadClockTakesExactlyNineBytes) {
  struct Case {
    const char* name;
    Bytes payload;
    bool gives;
  };
  const Case cases[] = {
      {"nine", kJuly, true},
      {"eight", Bytes(kJuly.begin(), kJuly.end() - 1), false},
      {"ten",
       [] {
         Bytes b = kJuly;
         b.push_back(0x77);
         return b;
       }(),
       false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    AnswerWith(c.payload);
    const ClockRecord* r = link_.ReadClock();
    EXPECT_EQ(r != nullptr, c.gives) << c.name;
    if (r) {
      EXPECT_EQ(std::memcmp(r->Bytes(), kJuly.data(), 9), 0);
    }
    EXPECT_EQ(port_.timeoutsAtRead.back(), 500u) << c.name;
    EXPECT_EQ(link_.Lock().Count(), 1) << c.name;
  }
  // The rejected cases were sent too; a wrong length is found only once the reply is in.
  EXPECT_EQ(port_.requests.size(), 4u);

  // A ten-byte reply into a nine-byte destination writes nine bytes and no more.
  AnswerWith({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  std::uint8_t guarded[12];
  std::memset(guarded, 0xEE, sizeof guarded);
  // Query returns the payload length of the reply, 10, and not the 9 bytes it copied. That
  // difference is how a caller can tell that its destination was too small.
  EXPECT_EQ(link_.Query(ReadRTC, {}, std::span<std::uint8_t>(guarded, 9)), 10u);
  EXPECT_EQ(Bytes(guarded, guarded + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE}));
}

TEST_F(ExchangeTest, SendSealedStatusAndLengths) {
  struct Case {
    const char* name;
    Bytes payload;
    int result;
    std::uint32_t status;
  };
  // The status is read as four big-endian bytes. A result of 1 means only that a four-byte status
  // arrived, whatever its value; at other lengths the result is 0 and the caller's variable keeps
  // its 0xAAAA.
  const Case cases[] = {
      {"ok", {0, 0, 0, 0}, 1, 0},
      {"status 1", {0, 0, 0, 1}, 1, 1},
      {"empty", {}, 0, 0xAAAA},
      {"five bytes", {0, 0, 0, 0, 0}, 0, 0xAAAA},
  };
  for (const Case& c : cases) {
    AnswerWith(c.payload);
    std::uint32_t status = 0xAAAA;
    EXPECT_EQ(link_.SendSealed(SetRTCDirect, "8065ztbn", kJuly, status), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(port_.timeoutsAtRead.back(), 3000u) << c.name;
    const auto& sent = port_.requests.back().bytes;
    // A two-digit command puts 18 bytes before the payload, and the CRC adds 4 after it: 18 + 257
    // + 4 = 279.
    ASSERT_EQ(sent.size(), 279u) << c.name;
    EXPECT_EQ(std::memcmp(sent.data() + 18, link_.Sealing().Block().Bytes(), 257), 0) << c.name;
  }
}

TEST_F(ExchangeTest, MismatchedRepliesFail) {
  // Another command number, or the sequence of an earlier request.
  port_.responder = [](const ScriptedPort::Request& r) {
    return ReplyFrame(ScriptedPort::SequenceOf(r), 8, kJuly);
  };
  EXPECT_EQ(link_.ReadClock(), nullptr);
  port_.responder = [](const ScriptedPort::Request& r) {
    return ReplyFrame(ScriptedPort::SequenceOf(r) - 1, 1, kJuly);
  };
  EXPECT_EQ(link_.ReadClock(), nullptr);
  EXPECT_EQ(link_.Lock().Count(), 1);
}

TEST_F(ExchangeTest, AFailedWriteReadsNothingAndLeavesTheReplyBuffer) {
  AnswerWith(kJuly);
  ASSERT_NE(link_.ReadClock(), nullptr);
  const Bytes before(link_.ReplyBuffer().begin(), link_.ReplyBuffer().end());
  const std::uint32_t sequence = link_.State().sequence;
  // A marker value: if it is still there afterwards, the failed write returned before the read
  // timeout was set.
  port_.readTimeout = 1234;
  port_.writeFails = true;
  EXPECT_EQ(link_.ReadClock(), nullptr);
  EXPECT_EQ(Bytes(link_.ReplyBuffer().begin(), link_.ReplyBuffer().end()), before);
  EXPECT_EQ(port_.readTimeout, 1234u);
  // The single entry comes from the successful exchange at the start of the test.
  EXPECT_EQ(port_.timeoutsAtRead.size(), 1u);
  EXPECT_EQ(link_.State().sequence, sequence + 1);  // not wound back
  EXPECT_EQ(link_.Lock().Count(), 1);
}

TEST_F(ExchangeTest, FailedReadZeroesTheReplyBuffer) {
  AnswerWith(kJuly);
  ASSERT_NE(link_.ReadClock(), nullptr);
  port_.responder = nullptr;
  EXPECT_EQ(link_.ReadClock(), nullptr);
  // The whole buffer is compared, so clearing just the 27 bytes of the earlier reply would not be
  // enough.
  EXPECT_EQ(Bytes(link_.ReplyBuffer().begin(), link_.ReplyBuffer().end()), Bytes(ReplyFrameMax, 0));
}

TEST_F(ExchangeTest, ACutReplyFailsAndDoesNotCompleteFromAnEarlierReply) {
  AnswerWith(kJuly);
  ASSERT_NE(link_.ReadClock(), nullptr);
  // The next reply stops after 20 of its 27 bytes: the rest never comes.
  port_.responder = [](const ScriptedPort::Request& r) {
    Bytes f = ReplyFrame(ScriptedPort::SequenceOf(r), 1, kJuly);
    f.resize(20);
    return f;
  };
  EXPECT_EQ(link_.ReadClock(), nullptr);
  EXPECT_FALSE(link_.LastExchangeAnswered());
}

// USB ends a read at a short packet and may end one with nothing: an exchange reads on until
// the reply's own length is there, within the one limit counted from its first read.
TEST_F(ExchangeTest, RepliesInPiecesAndAfterEmptyReads) {
  struct Case {
    const char* name;
    int emptyReads;
    std::size_t pieceSize;
    std::int64_t gapMs;
    bool gives;
    std::vector<std::uint32_t> limits;  // the read time limit of each read, in ms
  };
  const Case cases[] = {
      {"whole in one read", 0, 0, 0, true, {500}},
      {"bytes one at a time", 0, 1, 0, true, std::vector<std::uint32_t>(27, 500)},
      {"all but the last byte, then it", 0, 26, 0, true, {500, 500}},
      {"two bytes: the length not yet whole", 0, 2, 0, true, std::vector<std::uint32_t>(14, 500)},
      {"three empty reads, then the reply", 3, 0, 0, true, {500, 500, 500, 500}},
      {"an empty read, then pieces 100 ms apart", 1, 9, 100, true, {500, 500, 400, 300}},
      {"the last piece just within the limit", 0, 10, 250, true, {500, 500, 250}},
      {"the last piece after the limit", 0, 10, 300, false, {500, 500, 200}},
      {"empty reads until the limit", 2, 0, 300, false, {500, 500, 200}},
  };
  link_.SetSteadyClock(test::ScriptedSteadyMicros);
  for (const Case& c : cases) {
    AnswerWith(kJuly);
    port_.emptyReads = c.emptyReads;
    port_.pieceSize = c.pieceSize;
    port_.pieceGapMicros = c.gapMs * 1000;
    port_.replies.clear();
    port_.timeoutsAtRead.clear();
    const ClockRecord* r = link_.ReadClock();
    EXPECT_EQ(r != nullptr, c.gives) << c.name;
    if (r != nullptr) {
      EXPECT_EQ(Bytes(r->Bytes(), r->Bytes() + 9), kJuly) << c.name;
    }
    EXPECT_EQ(port_.timeoutsAtRead, c.limits) << c.name;
    EXPECT_EQ(port_.readTimeout, 500u) << c.name << ": the command's limit is left set";
    EXPECT_EQ(link_.Lock().Count(), 1) << c.name;
  }
}

// What a reply's first bytes tell of how many more it needs.
TEST(ReplyBytesWantedTest, FromTheLeadAndTheLengthField) {
  std::array<std::uint8_t, ReplyFrameMax> frame{};
  const auto wanted = [&](std::initializer_list<std::uint8_t> head, std::uint32_t got) {
    frame.fill(0);
    std::copy(head.begin(), head.end(), frame.begin());
    return ReplyBytesWanted(frame, got);
  };
  EXPECT_EQ(wanted({}, 0), ReplyFrameMax) << "nothing yet";
  EXPECT_EQ(wanted({0x1B}, 1), ReplyFrameMax - 1) << "no length yet";
  EXPECT_EQ(wanted({0x1B, 0x00}, 2), ReplyFrameMax - 2) << "half a length";
  EXPECT_EQ(wanted({0x1B, 0x00, 0x1B}, 3), 24u);
  EXPECT_EQ(wanted({0x1B, 0x00, 0x1B}, 27), 0u) << "whole";
  EXPECT_EQ(wanted({0x1B, 0x00, 0x1B}, 40), 0u) << "more than its length";
  EXPECT_EQ(wanted({0x1A, 0x00, 0x1B}, 1), 0u) << "another lead: validated at once";
  EXPECT_EQ(wanted({0x1B, 0x05, 0x13}, 3), 0u) << "1299: longer than any reply";
  EXPECT_EQ(wanted({0x1B, 0x00, 0x11}, 3), 0u) << "17: shorter than any reply";
  EXPECT_EQ(wanted({0x1B, 0x05, 0x12}, 3), ReplyFrameMax - 3) << "1298, the longest";
}

TEST_F(ExchangeTest, TextRepliesAreCutToTheDestination) {
  AnswerWith(Bytes(30, 'x'));
  std::uint8_t id[22];
  std::memset(id, 0, sizeof id);
  // The span is one byte shorter than the array, which leaves id[21] at zero as the terminator the
  // string conversion below relies on.
  EXPECT_EQ(link_.Query(GetDevID, {}, std::span<std::uint8_t>(id, 21)), 30u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id)), std::string(21, 'x'));
}

TEST_F(ExchangeTest, NestedExchangeFailsAtOnce) {
  AnswerWith(kJuly);
  std::uint32_t nested = 99;
  // The callback runs inside the outer ReadClock, on the thread that already holds the lock.
  // Waiting there would never end, so the nested Query has to give up with 0; starting from 99
  // shows that the value was really assigned.
  port_.duringWrite = [&] {
    EXPECT_TRUE(link_.ExchangeInProgress());
    nested = link_.Query(GetDevID, {}, {});
  };
  EXPECT_NE(link_.ReadClock(), nullptr);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(port_.requests.size(), 1u);  // the nested one sent nothing
  EXPECT_EQ(link_.Lock().Count(), 1);
  EXPECT_FALSE(link_.ExchangeInProgress());
}

TEST_F(ExchangeTest, AnotherThreadWaitsForTheLock) {
  AnswerWith(kJuly);
  bool otherDone = false;
  std::thread other;
  port_.duringWrite = [&] {
    other = std::thread([&] { otherDone = link_.ReadClock() != nullptr; });
    // It must be waiting, not failing: give it time to reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  EXPECT_NE(link_.ReadClock(), nullptr);
  // Joining before otherDone is read makes the other thread's write visible, so a plain bool is
  // enough.
  other.join();
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(port_.requests.size(), 2u);
}

TEST_F(ExchangeTest, NoExchangeWithoutTheLock) {
  ScriptedPort port;
  Link fresh(port);
  EXPECT_EQ(fresh.ReadClock(), nullptr);  // before InitLink
  EXPECT_TRUE(port.requests.empty());
  // Closing the lock puts a working link back in the state of one that was never initialised:
  // ReadClock returns null and the port sees no request.
  link_.CloseLinkLock();
  AnswerWith(kJuly);
  EXPECT_EQ(link_.ReadClock(), nullptr);
  EXPECT_TRUE(port_.requests.empty());
  link_.InitLink(RtcAppHeader, LinkTag, 0);  // a later set-up brings it back
  EXPECT_NE(link_.ReadClock(), nullptr);
}

}  // namespace
}  // namespace kiv
