// The codec, the sealer and the exchange must not allocate per call.
#include <gtest/gtest.h>

#include "protocol/command_exchange.h"
#include "tests/support/allocation_count.h"
#include "tests/support/scripted_port.h"

namespace kiv {
namespace {

using test::ScriptedPort;

// A port that answers into a preallocated frame, so only the code under test could allocate.
class EchoPort : public PortChannel {
 public:
  std::uint8_t reply[64]{};
  std::uint32_t replyLength = 0;
  std::uint32_t sent = 0;
  std::uint32_t piece = 0;  // bytes per read; 0: the reply in one read
  int WritePort(int, const std::uint8_t* buffer, std::uint32_t& count) override {
    static constexpr std::uint8_t clock[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    static constexpr std::uint8_t status[4] = {0, 0, 0, 0};
    const std::span<const std::uint8_t> request(buffer, count);
    const auto command = static_cast<std::uint8_t>(ScriptedPort::CommandOf(request));
    const std::span<const std::uint8_t> payload =
        command == ReadRTC ? std::span<const std::uint8_t>(clock) : status;
    replyLength = static_cast<std::uint32_t>(
        test::PutReplyFrame(reply, ScriptedPort::SequenceOf(request), command, payload));
    sent = 0;
    return 1;
  }
  void SetReadTimeout(std::uint32_t) override {}
  int ReadPort(int, std::uint8_t* buffer, std::uint32_t& count) override {
    std::uint32_t n = replyLength - sent;
    if (piece != 0 && piece < n) n = piece;
    if (n > count) n = count;
    for (std::uint32_t i = 0; i < n; ++i) buffer[i] = reply[sent + i];
    sent += n;
    count = n;
    return 1;
  }
};

TEST(NoAllocationTest, ExchangesSealsAndFramesAllocateNothing) {
  EchoPort port;
  Link link(port);
  link.InitLink(RtcAppHeader, LinkTag, 0);
  const std::uint8_t record[9] = {0x07, 0xE8, 7, 19, 8, 30, 0, 5, 0};
  std::uint32_t status = 1;
  std::array<std::uint8_t, 279> request{};
  std::array<std::uint8_t, ReplyFrameMax> reply{};
  LinkState state;
  Sealer sealer;
  UnsealedData opened;
  // Warm up anything lazily created (stdout's buffer among them).
  ASSERT_NE(link.ReadClock(), nullptr);
  ASSERT_EQ(link.SendSealed(SetRTCDirect, "8065ztbn", record, status), 1);

  const long before = test::Allocations();
  for (int i = 0; i < 100; ++i) {
    // Whole replies, and replies in pieces of 5 bytes.
    port.piece = i % 2 == 0 ? 0 : 5;
    ASSERT_NE(link.ReadClock(), nullptr);
    ASSERT_EQ(link.SendSealed(SetRTCDirect, "8065ztbn", record, status), 1);
    BuildRequest(state, request, 26, {sealer.Seal("8065ztbn", record, 9)->Bytes(), 257});
    CheckResponse(state, reply, 0, stdout);
    Unseal("8065ztbn", sealer.Block(), opened);
  }
  EXPECT_EQ(test::Allocations() - before, 0);
  EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace kiv
