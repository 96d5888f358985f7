// The codec, the sealer and the exchange must not allocate per call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/command_exchange.h"
#include "tests/support/scripted_port.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kiv {
namespace {

// A port that answers from a preallocated frame, so only the code under test could allocate.
class EchoPort : public PortChannel {
 public:
  std::uint8_t reply[64]{};
  std::uint32_t replyLength = 0;
  int WritePort(int, const std::uint8_t* buffer, std::uint32_t& count) override {
    std::size_t L = 3;
    while (buffer[L] != 'S') ++L;
    const std::uint32_t sequence = GetBigEndian(buffer + L + 3, 4);
    const std::uint8_t command = buffer[3] == '1' && buffer[4] == 'S' ? 1 : 26;
    const std::uint32_t n = command == 1 ? 9 : 4;
    reply[0] = ReplyLead;
    PutBigEndian(reply + 1, n + 18, 2);
    PutBigEndian(reply + 3, RtcAppHeader, 4);
    PutBigEndian(reply + 7, sequence, 4);
    reply[11] = command;
    PutBigEndian(reply + 12, n, 2);
    for (std::uint32_t i = 0; i < n; ++i) reply[14 + i] = command == 1 ? 7 : 0;
    PutBigEndian(reply + 14 + n, FrameCrc({reply, 14 + n}), 4);
    replyLength = n + 18;
    (void)count;
    return 1;
  }
  void SetReadTimeout(std::uint32_t) override {}
  int ReadPort(int, std::uint8_t* buffer, std::uint32_t& count) override {
    for (std::uint32_t i = 0; i < replyLength; ++i) buffer[i] = reply[i];
    count = replyLength;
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

  const long before = allocations.load();
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(link.ReadClock(), nullptr);
    ASSERT_EQ(link.SendSealed(SetRTCDirect, "8065ztbn", record, status), 1);
    BuildRequest(state, request, 26, {sealer.Seal("8065ztbn", record, 9)->Bytes(), 257});
    CheckResponse(state, reply, 0, stdout);
    Unseal("8065ztbn", sealer.Block(), opened);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace kiv
