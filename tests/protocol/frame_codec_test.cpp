/*
 * Pins the wire format from the bottom up: the CRC and big-endian helpers, then requests, then
 * reply checking. LinkState ties the last two together, because BuildRequest advances its sequence
 * and notes the command, and CheckResponse compares a reply with both. A refused build must leave
 * that state alone, or the next reply would be judged against a request that never went out.
 * CheckResponse returns 1 for a sound frame; otherwise it returns 0 and prints one line for the
 * first check that failed, which the tests read back from a capture file.
 */
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/capture_file.h"
#include "tests/support/example_frames.h"
#include "tests/support/scripted_port.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Crc(const std::string& s) {
  return FrameCrc({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(FrameCrcTest, CheckValuesAndTableEntries) {
  EXPECT_EQ(Crc("abc"), 0xCAD01060u);
  EXPECT_EQ(Crc("123456789"), 0x8B120840u);
  // An empty input gives back the starting register, so no final inversion is applied. The usual
  // CRC-32 would give 0 here.
  EXPECT_EQ(Crc(""), 0xFFFFFFFFu);
  EXPECT_EQ(CrcTable[0], 0u);
  // Entry 1 is the polynomial itself, which means the register shifts towards its top bit. The
  // common right-shifting CRC-32 table has this constant at entry 128, so a stock routine cannot
  // be swapped in.
  EXPECT_EQ(CrcTable[1], 0xEDB88320u);
  EXPECT_EQ(CrcTable[128], 0xE96CC460u);
  EXPECT_EQ(CrcTable[255], 0xEADF06A0u);
  EXPECT_EQ(CrcUpdate(0x1234u, nullptr, 0), 0x1234u);
  // Feeding in pieces gives the same register as feeding at once.
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CrcUpdate(CrcUpdate(CrcStart(), digits, 4), digits + 4, 5), 0x8B120840u);
}

TEST(BigEndianTest, PutAndGet) {
  std::uint8_t b[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  PutBigEndian(b, 0x12345678u, 4);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{0x12, 0x34, 0x56, 0x78, 0xAA}));
  // A width below four keeps the low bytes: 0x12345678 at width 2 is written as 56 78. Widths of
  // zero and below write nothing.
  PutBigEndian(b, 0x12345678u, 2);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x56, 0x78}));
  PutBigEndian(b, 0x99u, 0);
  PutBigEndian(b, 0x99u, -1);
  EXPECT_EQ(b[0], 0x56);
  const std::uint8_t s[] = {0x01, 0x0F, 0xFF, 0x00};
  EXPECT_EQ(GetBigEndian(s, 2), 0x010Fu);
  EXPECT_EQ(GetBigEndian(s, 4), 0x010FFF00u);
  EXPECT_EQ(GetBigEndian(s, 1), 0x01u);
  EXPECT_EQ(GetBigEndian(s, 0), 0u);
}

// The sequence is left at its default, 0x12345678, which is why the first request built from this
// state carries 0x12345679.
LinkState LinkForS() {
  LinkState link;
  link.appHeader = 0x52544300;
  link.tag = 'S';
  return link;
}

TEST(BuildRequestTest, ReadRtcAndGetDevNameOfARun) {
  LinkState link = LinkForS();
  std::array<std::uint8_t, 64> buffer{};
  // A one-digit command has a five-byte head, and 16 more bytes follow: length 2, sequence 4,
  // command text 4, payload length 2 and CRC 4.
  ASSERT_EQ(BuildRequest(link, buffer, 1, {}), 21u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 21), test::ExampleReadRtcRequest);
  EXPECT_EQ(link.sequence, 0x12345679u);
  EXPECT_EQ(link.expectedCommand, 1);

  ASSERT_EQ(BuildRequest(link, buffer, 10, {}), 22u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 22), test::ExampleGetDevNameRequest);
  EXPECT_EQ(link.sequence, 0x1234567Au);
  EXPECT_EQ(link.expectedCommand, 10);
}

TEST(BuildRequestTest, SealedPayloadRequestLayout) {
  LinkState link = LinkForS();
  std::array<std::uint8_t, 257> payload{};
  // Multiplying by 7 makes neighbouring bytes differ and runs through all 256 values before
  // repeating, so a payload shifted by a byte would show.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, 279> buffer{};
  ASSERT_EQ(BuildRequest(link, buffer, 26, payload), 279u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), (Bytes{0x1A, 0x24, 0x69, 0x32, 0x36, 0x53}));
  // 0x010F = 271 counts what follows the length field: sequence 4, command text 4, payload length
  // 2, payload 257 and CRC 4.
  EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.begin() + 8), (Bytes{0x01, 0x0F}));
  EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.begin() + 16), (Bytes{0x32, 0x36, 0x53, 0x00}));
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.begin() + 18), (Bytes{0x01, 0x01}));
  EXPECT_EQ(Bytes(buffer.begin() + 18, buffer.begin() + 275),
            Bytes(payload.begin(), payload.end()));
  // The CRC starts at the length field, after the six head bytes, and runs to the end of the
  // payload: 275 - 6 = 269 bytes.
  EXPECT_EQ(GetBigEndian(buffer.data() + 275, 4), FrameCrc({buffer.data() + 6, 269}));
}

struct CommandTextCase {
  int command;
  Bytes head;
  Bytes text;
};

// The command appears twice. The head holds the full decimal number and then the tag, while the
// later text field is exactly four bytes of the same characters, padded with zeros or cut. With
// 1234 the tag no longer fits and the field is just the four digits.
TEST(BuildRequestTest, HeadAndCommandTextByCommandWidth) {
  const CommandTextCase cases[] = {
      {0, {0x1A, '$', 'i', '0', 'S'}, {'0', 'S', 0, 0}},
      {26, {0x1A, '$', 'i', '2', '6', 'S'}, {'2', '6', 'S', 0}},
      {123, {0x1A, '$', 'i', '1', '2', '3', 'S'}, {'1', '2', '3', 'S'}},
      {1234, {0x1A, '$', 'i', '1', '2', '3', '4', 'S'}, {'1', '2', '3', '4'}},
      {-5, {0x1A, '$', 'i', '-', '5', 'S'}, {'-', '5', 'S', 0}},
  };
  for (const auto& c : cases) {
    LinkState link = LinkForS();
    std::array<std::uint8_t, 64> buffer{};
    const std::size_t length = BuildRequest(link, buffer, c.command, {});
    const std::size_t L = c.head.size();
    ASSERT_EQ(length, L + 16) << c.command;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + L), c.head) << c.command;
    EXPECT_EQ(Bytes(buffer.begin() + L + 6, buffer.begin() + L + 10), c.text) << c.command;
    EXPECT_EQ(GetBigEndian(buffer.data() + L + 12, 4), FrameCrc({buffer.data() + L, 12}))
        << c.command;
  }
}

TEST(BuildRequestTest, SequenceWrapsAndTooSmallBufferTouchesNothing) {
  LinkState link = LinkForS();
  link.sequence = 0xFFFFFFFFu;
  std::array<std::uint8_t, 21> buffer{};
  ASSERT_EQ(BuildRequest(link, buffer, 1, {}), 21u);
  EXPECT_EQ(link.sequence, 0u);

  std::array<std::uint8_t, 21> small{};
  const std::uint8_t one[1] = {0x42};
  // The refusal comes before anything is changed: the sequence stays at 0, the expected command
  // stays at 1 from the previous build, and the buffer is still all zeros.
  EXPECT_EQ(BuildRequest(link, small, 8, one), 0u);  // needs 22 bytes
  EXPECT_EQ(link.sequence, 0u);
  EXPECT_EQ(link.expectedCommand, 1);
  EXPECT_EQ(small, (std::array<std::uint8_t, 21>{}));

  std::vector<std::uint8_t> huge(RequestPayloadMax + 1);
  // Sized for the oversized payload, so the refusal below is due to the payload limit and not to a
  // lack of room.
  std::vector<std::uint8_t> out(RequestFrameMax(huge.size()));
  EXPECT_EQ(BuildRequest(link, out, 1, huge), 0u);
  huge.pop_back();
  EXPECT_EQ(BuildRequest(link, out, 1, huge), 5 + 16 + RequestPayloadMax);
  // This is where the limit comes from: the 16-bit length counts the payload plus 14 bytes, so
  // 0xFFFF allows 65535 - 14 = 65521 payload bytes.
  EXPECT_EQ(GetBigEndian(out.data() + 5, 2), 0xFFFFu);
}

// Binding a reference reads nothing until a test runs, so the order in which globals are
// initialised does not matter here.
const Bytes& kReply = test::ExampleReadRtcReply;

class CheckResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = LinkForS();
    link_.sequence = 0x12345679;
    link_.expectedCommand = 1;
    Load(kReply);
  }
  void Load(const Bytes& reply) {
    // Clearing first keeps the tail of a longer earlier frame from surviving behind a shorter one.
    buffer_.fill(0);
    std::copy(reply.begin(), reply.end(), buffer_.begin());
  }
  int Check(int skip = 0) { return CheckResponse(link_, buffer_, skip, out_.get()); }

  LinkState link_;
  std::array<std::uint8_t, ReplyFrameMax> buffer_{};
  test::CaptureFile out_;
};

TEST_F(CheckResponseTest, SoundReplyPrintsNothing) {
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(out_.Text(), "");
  // The reply layout used throughout: lead byte at 0, length at 1, application header at 3,
  // sequence and command in bytes 7 to 11, payload length at 12, payload from 14, then the CRC.
  // Unlike in a request, the length counts the whole frame, so it is the payload plus 18.
  EXPECT_EQ(GetBigEndian(buffer_.data() + 12, 2), 9u);
}

TEST_F(CheckResponseTest, EachStepFailsWithItsLine) {
  struct Case {
    const char* name;
    void (*mutate)(std::array<std::uint8_t, ReplyFrameMax>&, LinkState&);
    const char* line;
  };
  // Changing a frame byte also spoils the CRC, yet only the line of the earlier check is expected,
  // so checking must stop at the first failure. The CRC line shows the computed value first and
  // the received one second.
  const Case cases[] = {
      {"lead", [](auto& b, auto&) { b[0] = 0x1A; }, "Pkt Header 1a != 1b Error!!!\n"},
      {"length", [](auto& b, auto&) { PutBigEndian(b.data() + 1, 1299, 2); },
       "Pkt Len 1299 > 1298 Error!!!\n"},
      {"app header", [](auto& b, auto&) { b[5] = 0x44; },
       "Pkt AppHeader 52544400 != 52544300 Error!!!\n"},
      {"late reply", [](auto&, auto& l) { l.sequence = 0x1234567A; },
       "Pkt CmdSeq 12345679 != 1234567a Error!!!\n"},
      {"command", [](auto&, auto& l) { l.expectedCommand = 8; }, "Pkt CmdID 01 != 08 Error!!!\n"},
      {"payload length", [](auto& b, auto&) { b[13] = 0x08; }, "Status Len 8 != 9 Error!!!\n"},
      {"crc byte", [](auto& b, auto&) { b[26] = 0x21; }, "CRC 7ecd0b20 != 7ecd0b21 Error!!!\n"},
  };
  for (const Case& c : cases) {
    // Called by hand to bring back the sound reply and link state, since the previous row changed
    // them.
    SetUp();
    c.mutate(buffer_, link_);
    EXPECT_EQ(Check(), 0) << c.name;
    EXPECT_EQ(out_.Take(), c.line) << c.name;
  }
}

TEST_F(CheckResponseTest, AnyChangedPayloadByteFailsTheCrc) {
  for (std::size_t i = 14; i < 23; ++i) {
    SetUp();
    buffer_[i] ^= 0x80;
    EXPECT_EQ(Check(), 0) << i;
    char line[64];
    std::snprintf(line, sizeof line, "CRC %08x != 7ecd0b20 Error!!!\n",
                  static_cast<unsigned>(FrameCrc({buffer_.data(), 23})));
    EXPECT_EQ(out_.Take(), line) << i;
  }
}

TEST_F(CheckResponseTest, ShortLengthFieldsFailAtPayloadLengthWithNegativeCount) {
  // A frame has 18 bytes besides its payload, so a smaller total gives a negative count: 0 prints
  // -18 and 17 prints -1. The subtraction has to be signed, as an unsigned one would wrap to a
  // huge number.
  for (std::uint32_t T = 0; T <= 17; ++T) {
    SetUp();
    PutBigEndian(buffer_.data() + 1, T, 2);
    EXPECT_EQ(Check(), 0) << T;
    EXPECT_EQ(out_.Take(),
              "Status Len 9 != " + std::to_string(static_cast<int>(T) - 18) + " Error!!!\n")
        << T;
  }
}

TEST_F(CheckResponseTest, SkippingSequenceCheckIgnoresSequenceAndCommand) {
  link_.sequence = 0xDEADBEEF;
  link_.expectedCommand = 26;
  // A nonzero skip turns off both the sequence and the command comparison; the other checks still
  // run.
  EXPECT_EQ(Check(1), 1);
  EXPECT_EQ(Check(0), 0);
}

TEST_F(CheckResponseTest, EmptyPayloadAndTrailingBytes) {
  Load(test::ReplyFrame(link_.sequence, 1, {}));
  EXPECT_EQ(Check(), 1);
  // Bytes beyond the frame change nothing.
  std::fill(buffer_.begin() + 18, buffer_.end(), 0xEE);
  EXPECT_EQ(Check(), 1);

  Load(kReply);
  std::fill(buffer_.begin() + 27, buffer_.end(), 0x5A);
  EXPECT_EQ(Check(), 1);
}

TEST_F(CheckResponseTest, LargestFrameIsSound) {
  // The largest payload fills the reply buffer to its last byte, which tests the upper length
  // limit from the accepted side.
  Load(test::ReplyFrame(link_.sequence, 1, Bytes(ReplyPayloadMax, 0x33)));
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(CheckResponseTest, OnlyOneByteCommandsCanMatch) {
  // The expected command is compared at full width. Cut to a byte, 257 would become 1 and wrongly
  // match this reply.
  link_.expectedCommand = 257;  // 0x101: the reply's byte 01 does not match it
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(out_.Text(), "Pkt CmdID 01 != 101 Error!!!\n");
}

}  // namespace
}  // namespace kiv
