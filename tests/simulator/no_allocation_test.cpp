// Serving requests must not allocate: reads, answers, replies and their transfers.
#include <gtest/gtest.h>

#include "simulator/machine_service.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/allocation_count.h"

namespace kiv {
namespace {

TEST(NoAllocationTest, ServingRequestsAllocatesNothing) {
  test::FakeTime time;
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  TraceLog trace(sink);
  MachineSettings settings = DefaultMachineSettings(1);
  settings.deviceId.resize(1100, DeviceIdFiller);
  std::string error;
  ASSERT_TRUE(ApplyFault("weekday-255=3", settings.faults, error));
  MachineService service(settings, UsblpTransfers, trace);
  service.Start(time.Now(), 0);

  test::RequestMaker maker;
  Sealer sealer;
  const ClockRecord record{{0x07, 0xE8}, 7, 19, 8, 30, 0, 5, 0};
  const SealedBlock* block = sealer.Seal(DefaultMachinePassword, record.Bytes(), 9);
  const std::vector<std::uint8_t> read =
      test::Concat({maker.Make(ReadRTC),
                    maker.Make(GetDevID),
                    maker.Make(GetDevName),
                    maker.Make(SetRTCDirect, {block->Bytes(), block->Bytes() + 257}),
                    {0x1A, 0x00, 0x42}});

  const long before = test::Allocations();
  std::size_t transfers = 0;
  for (int round = 0; round < 50; ++round) {
    service.Receive(read, time.Now());
    std::span<const std::uint8_t> transfer;
    while (service.Replies().NextTransfer(time.now.steadyMicros, transfer)) {
      service.Replies().Sent(transfer.size(), time.now.steadyMicros);
      ++transfers;
    }
    time.Advance(100'000);
  }
  EXPECT_EQ(test::Allocations() - before, 0);
  EXPECT_EQ(transfers, 50u * 5);
  std::fclose(sink);
}

}  // namespace
}  // namespace kiv
