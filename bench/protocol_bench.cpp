// Cost of framing, checking and sealing, per call; sealing under the machines' factory password.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "kiv/machine_factory_password.h"
#include "protocol/frame_codec.h"
#include "protocol/sealed_payload.h"

namespace {

using namespace kiv;

// Sample input shared by the sealing and unsealing benchmarks, so both work on the same nine
// bytes.
constexpr std::uint8_t kRecord[9] = {0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00};

void BM_BuildRequestSetRtcDirect(benchmark::State& state) {
  LinkState link;
  link.tag = 'S';
  std::array<std::uint8_t, SealedBlockSize> payload{};
  std::array<std::uint8_t, 279> buffer{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildRequest(link, buffer, 26, payload));
    // Makes the compiler treat memory as read here, so the bytes written into buffer cannot be
    // dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 279);
}
BENCHMARK(BM_BuildRequestSetRtcDirect);

void BM_CheckResponseLargest(benchmark::State& state) {
  LinkState link;
  link.appHeader = 0x52544300;
  link.sequence = 0x12345679;
  link.expectedCommand = 10;
  std::array<std::uint8_t, ReplyFrameMax> frame{};
  frame[0] = ReplyLead;
  // Multi-byte fields are big-endian: length at 1, header at 3, sequence at 7, payload length at
  // 12. The CRC covers all but its own last four bytes, so it has to be written after them.
  PutBigEndian(frame.data() + 1, ReplyFrameMax, 2);
  PutBigEndian(frame.data() + 3, link.appHeader, 4);
  PutBigEndian(frame.data() + 7, link.sequence, 4);
  frame[11] = 10;
  PutBigEndian(frame.data() + 12, ReplyPayloadMax, 2);
  PutBigEndian(frame.data() + ReplyFrameMax - 4, FrameCrc({frame.data(), ReplyFrameMax - 4}), 4);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) benchmark::DoNotOptimize(CheckResponse(link, frame, 0, sink));
  // One untimed call proves the frame is accepted; a refused frame could leave early and time only
  // the refusal.
  if (CheckResponse(link, frame, 0, sink) != 1) state.SkipWithError("frame not sound");
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ReplyFrameMax);
}
BENCHMARK(BM_CheckResponseLargest);

void BM_FrameCrc(benchmark::State& state) {
  std::array<std::uint8_t, 4096> bytes{};
  // The values 0 to 255 repeat 16 times over the 4096 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  for (auto _ : state) benchmark::DoNotOptimize(FrameCrc(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_FrameCrc);

void BM_SealClockRecord(benchmark::State& state) {
  static Sealer sealer;
  for (auto _ : state) benchmark::DoNotOptimize(sealer.Seal(MachineFactoryPassword, kRecord, 9));
}
BENCHMARK(BM_SealClockRecord);

void BM_UnsealClockRecord(benchmark::State& state) {
  static Sealer sealer;
  const SealedBlock block = *sealer.Seal(MachineFactoryPassword, kRecord, 9);
  UnsealedData out;
  for (auto _ : state) benchmark::DoNotOptimize(Unseal(MachineFactoryPassword, block, out));
  if (!Unseal(MachineFactoryPassword, block, out)) state.SkipWithError("did not unseal");
}
BENCHMARK(BM_UnsealClockRecord);

}  // namespace

BENCHMARK_MAIN();
