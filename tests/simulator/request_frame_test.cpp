// Judging request frames and building replies, on byte vectors.
#include "simulator/request_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame_codec.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/example_frames.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests check both directions of the simulator's framing on plain byte vectors. ScanRequest
// gets whole, cut, damaged and oversized frames and must tell Sound, Incomplete and NotRequest
// apart, because a caller waits for more bytes on the second and not on the third. BuildReply is
// compared with a known frame and then judged by the tool's own CheckResponse.
const Bytes& kReadRtc = test::ExampleReadRtcRequest;
const Bytes& kGetDevName = test::ExampleGetDevNameRequest;

TEST(ScanRequestTest, TakesTheToolsRequests) {
  RequestView request;
  std::size_t length = 0;
  ASSERT_EQ(ScanRequest(kReadRtc, request, length), RequestScan::Sound);
  EXPECT_EQ(request.command, 1);
  EXPECT_EQ(request.sequence, 0x12345679u);
  EXPECT_TRUE(request.payload.empty());
  EXPECT_EQ(length, 21u);

  ASSERT_EQ(ScanRequest(kGetDevName, request, length), RequestScan::Sound);
  EXPECT_EQ(request.command, 10);
  EXPECT_EQ(request.sequence, 0x1234567Au);
  // One byte longer than the ReadRTC request, because the head spells the command in decimal and
  // 10 takes two digits.
  EXPECT_EQ(length, 22u);

  // Bytes after the frame are not its concern.
  Bytes longer = kReadRtc;
  longer.insert(longer.end(), {0xFF, 0x1A, 0x00});
  ASSERT_EQ(ScanRequest(longer, request, length), RequestScan::Sound);
  EXPECT_EQ(length, 21u);
}

TEST(ScanRequestTest, TakesWhatBuildRequestMakesForAnyCommand) {
  const struct {
    int command;
    std::size_t payload;
  } rows[] = {{0, 0},   {1, 0},    {8, 0},          {10, 0},   {26, 257},
              {123, 3}, {1234, 0}, {2147483647, 1}, {99, 1900}};
  // Starts just below the top of 32 bits, so the sequence wraps to 0 within the table.
  test::RequestMaker maker(0xFFFFFFFE);
  for (const auto& row : rows) {
    Bytes payload(row.payload);
    // Neighbouring bytes differ, so a payload taken from the wrong offset would not compare equal.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes frame = maker.Make(row.command, payload);
    RequestView request;
    std::size_t length = 0;
    ASSERT_EQ(ScanRequest(frame, request, length), RequestScan::Sound) << "command " << row.command;
    EXPECT_EQ(request.command, row.command);
    EXPECT_EQ(request.sequence, maker.Sequence()) << "command " << row.command;
    EXPECT_EQ(Bytes(request.payload.begin(), request.payload.end()), payload);
    EXPECT_EQ(length, frame.size());
  }
}

TEST(ScanRequestTest, EveryShortPartOfARequestIsIncomplete) {
  const Bytes sealed = test::RequestMaker().Make(26, Bytes(257, 0x5A));
  for (const Bytes* frame : {&kReadRtc, &kGetDevName, &sealed}) {
    // Starts at 0, so empty input counts as incomplete too, and ends one byte short of the full
    // frame, where only part of the CRC is missing.
    for (std::size_t cut = 0; cut < frame->size(); ++cut) {
      const Bytes part(frame->begin(), frame->begin() + static_cast<long>(cut));
      RequestView request;
      std::size_t length = 0;
      EXPECT_EQ(ScanRequest(part, request, length), RequestScan::Incomplete) << "cut at " << cut;
    }
  }
}

// A frame with one change, and CRC made good again unless the row is about the CRC, so
// each row fails on its own field.
struct Damage {
  const char* name;
  Bytes frame;
};

// headLength counts the bytes up to and including the S: 5 for a one-digit command, 6 for two
// digits. After the head come two length bytes, four of sequence, four of command text and two of
// payload length, so the CRC covers 12 bytes plus the payload.
Bytes WithGoodCrc(Bytes frame, std::size_t headLength) {
  const std::size_t n = GetBigEndian(frame.data() + headLength + 10, 2);
  // A frame too short for the payload it claims is left as it is. That happens in the "payload
  // length" row: a claim of 1 needs 22 bytes and the frame has 21.
  if (frame.size() >= headLength + 16 + n)
    PutBigEndian(frame.data() + headLength + 12 + n, FrameCrc({frame.data() + headLength, n + 12}),
                 4);
  return frame;
}

// Several rows are only the first bytes of a frame, because the fault must show without waiting
// for the rest. In the last one the length 0x07FC is 2044; with the 5-byte head and the 2 length
// bytes the frame would be 2051 bytes.
std::vector<Damage> Damages() {
  std::vector<Damage> rows;
  auto changed = [](std::size_t at, std::uint8_t value, bool fixCrc = true) {
    Bytes f = kReadRtc;
    f[at] = value;
    return fixCrc ? WithGoodCrc(f, 5) : f;
  };
  rows.push_back({"lead 1B", changed(0, 0x1B)});
  rows.push_back({"no $", changed(1, '#')});
  rows.push_back({"no i", changed(2, 'I')});
  rows.push_back({"no digit", {0x1A, '$', 'i', 'S', 0x00, 0x0E}});
  rows.push_back({"tag T", changed(4, 'T')});
  // 14 is the length with no payload: sequence 4, command text 4, payload length 2 and CRC 4.
  rows.push_back({"length below 14", changed(6, 0x0D)});
  rows.push_back({"command text digit", changed(11, '2')});
  rows.push_back({"command text tag", changed(12, 'T')});
  rows.push_back({"command text fill", changed(13, 0x01)});
  rows.push_back({"payload length", changed(16, 0x01)});
  rows.push_back({"crc", changed(20, 0xA1, false)});
  rows.push_back({"sequence under the crc", changed(8, 0x35, false)});
  // 01 is no way the tool writes 1.
  Bytes leadingZero = {0x1A, '$', 'i', '0', '1',  'S',  0x00, 0x0E, 0x12, 0x34, 0x56,
                       0x79, '0', '1', 'S', 0x00, 0x00, 0x00, 0,    0,    0,    0};
  rows.push_back({"leading zero", WithGoodCrc(leadingZero, 6)});
  // A positive int has at most ten digits, so the eleventh already decides it.
  rows.push_back({"eleven digits",
                  {0x1A, '$', 'i', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', 'S'}});
  // One more than the largest command that the test above accepts.
  rows.push_back({"above 2147483647",
                  {0x1A, '$', 'i', '2', '1', '4', '7', '4', '8', '3', '6', '4', '8', 'S'}});
  rows.push_back({"minus sign", {0x1A, '$', 'i', '-', '1', 'S'}});
  // Longer than this machine takes: no frame to wait for.
  rows.push_back({"length over 2048", {0x1A, '$', 'i', '1', 'S', 0x07, 0xFC}});
  return rows;
}

TEST(ScanRequestTest, RejectsEachDamagedField) {
  for (const Damage& row : Damages()) {
    RequestView request;
    std::size_t length = 0;
    EXPECT_EQ(ScanRequest(row.frame, request, length), RequestScan::NotRequest) << row.name;
  }
}

TEST(ScanRequestTest, TakesTheLongestFrameItAccepts) {
  const std::size_t payload = RequestAcceptMax - 22;  // head 6 for command 26, 16 around it
  const Bytes frame = test::RequestMaker().Make(26, Bytes(payload, 1));
  ASSERT_EQ(frame.size(), RequestAcceptMax);
  RequestView request;
  std::size_t length = 0;
  EXPECT_EQ(ScanRequest(frame, request, length), RequestScan::Sound);
  // One payload byte more must be refused outright, not waited for.
  const Bytes over = test::RequestMaker().Make(26, Bytes(payload + 1, 1));
  EXPECT_EQ(ScanRequest(over, request, length), RequestScan::NotRequest);
}

TEST(BuildReplyTest, BuildsTheReadRtcReplyByteForByte) {
  const Bytes payload = {0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00};
  // BuildReply writes into a buffer of full size and returns the length used, to which the vector
  // is then cut.
  Bytes reply(ReplyFrameMax);
  reply.resize(BuildReply(reply, 0x12345679, 1, payload));
  EXPECT_EQ(reply, test::ExampleReadRtcReply);
}

TEST(BuildReplyTest, RepliesOfEveryLengthPassTheToolsCheck) {
  LinkState link;
  link.appHeader = RtcAppHeader;
  link.sequence = 0xCAFEF00D;
  for (std::size_t n : {0u, 1u, 4u, 9u, 1006u, 1280u}) {
    // A reply holds the command in one byte, so the length is folded into that range: 1006 becomes
    // 238 and 1280 becomes 0.
    link.expectedCommand = static_cast<int>(n % 256);
    std::array<std::uint8_t, ReplyFrameMax> frame{};
    const Bytes payload(n, 0x42);
    ASSERT_EQ(BuildReply(frame, link.sequence, static_cast<std::uint8_t>(n % 256), payload),
              n + 18);
    EXPECT_EQ(CheckResponse(link, frame, 0), 1) << n << " bytes";
  }
  // Has room for 1281 + 18 bytes, so the 0 comes from the payload limit and not from a lack of
  // space.
  std::array<std::uint8_t, ReplyFrameMax + 1> big{};
  EXPECT_EQ(BuildReply(big, 1, 1, Bytes(1281)), 0u);
  // 3 payload bytes need 21, one more than the buffer has; the result is 0 again.
  std::array<std::uint8_t, 20> small{};
  EXPECT_EQ(BuildReply(small, 1, 1, Bytes(3)), 0u);
}

}  // namespace
}  // namespace kiv
