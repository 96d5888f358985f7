// Feeds one fuzz input to a simulated machine as the reads of a link, and checks what it
// sends back. Byte 0 picks faults (bit 0 bad-crc, 1 bad-seq, 2 empty-id, 3 weekday-255=2,3,
// 4 frozen, 5 delay=50, 6 no-reply, 7 unplug-after-requests=6); byte 1 the read size (low
// six bits, 0 for one read), bit 6 a new connection after every read, bit 7 a 1006-byte
// device ID (a 1024-byte reply); the rest is what the machine reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"
#include "simulator/machine_service.h"
#include "simulator/time_source.h"

namespace kiv::test {

struct FeedResult {
  std::size_t replies = 0;
  std::size_t transfers = 0;
};

class FuzzClock final : public SimTimeSource {
 public:
  Instant now{1'000'000, 1'700'000'000'000'000};
  Instant Now() override { return now; }
  std::int64_t LocalCivilMicros(std::int64_t wallMicros) override { return wallMicros; }
};

// Aborts (the fuzzer's finding) when a reply is not what the tool could take.
inline void CheckReplies(MachineService& service, std::int64_t now, bool corrupted, std::FILE* sink,
                         FeedResult& result) {
  static std::array<std::uint8_t, ReplyFrameMax> frame;
  std::size_t used = 0;
  std::size_t lastTransfer = 0;
  std::span<const std::uint8_t> transfer;
  while (service.Replies().NextTransfer(now, transfer)) {
    ++result.transfers;
    if (transfer.size() > 1024) std::abort();
    if (transfer.empty()) {
      // Only after a reply that ended on a full transfer.
      if (used != 0 || lastTransfer != 1024) std::abort();
    } else {
      if (used + transfer.size() > frame.size()) std::abort();
      std::copy(transfer.begin(), transfer.end(), frame.begin() + used);
      used += transfer.size();
    }
    lastTransfer = transfer.size();
    service.Replies().Sent(transfer.size(), now);
    if (used >= 3 && used == GetBigEndian(frame.data() + 1, 2)) {
      ++result.replies;
      LinkState link;
      link.appHeader = RtcAppHeader;
      if (!corrupted && CheckResponse(link, frame, 1, sink) != 1) std::abort();
      std::fill(frame.begin(), frame.begin() + used, 0);
      used = 0;
    } else if (used >= 3 && used > GetBigEndian(frame.data() + 1, 2)) {
      std::abort();
    }
  }
  if (used != 0) std::abort();
}

inline FeedResult FeedSimulatorRequests(const std::uint8_t* data, std::size_t size,
                                        std::FILE* sink) {
  FeedResult result;
  if (size < 2) return result;
  const std::uint8_t faults = data[0];
  const std::size_t readSize = data[1] & 0x3F;
  const bool reconnect = (data[1] & 0x40) != 0;
  MachineSettings settings = DefaultMachineSettings(1);
  if (data[1] & 0x80) settings.deviceId.resize(1006, DeviceIdFiller);
  static constexpr const char* kFaults[8] = {
      "bad-crc", "bad-seq",  "empty-id", "weekday-255=2,3",
      "frozen",  "delay=50", "no-reply", "unplug-after-requests=6"};
  std::string error;
  for (int bit = 0; bit < 8; ++bit)
    if (faults & (1 << bit)) ApplyFault(kFaults[bit], settings.faults, error);

  static FuzzClock clock;
  TraceLog trace(sink);
  MachineService service(settings, UsblpTransfers, trace);
  service.Start(clock.now, clock.now.wallMicros);
  service.Connected(clock.now);
  const bool corrupted = (faults & 1) != 0;

  std::span<const std::uint8_t> rest(data + 2, size - 2);
  while (!rest.empty()) {
    const std::size_t n = readSize == 0 ? rest.size() : std::min(readSize, rest.size());
    service.Receive(rest.first(n), clock.now);
    rest = rest.subspan(n);
    clock.now.steadyMicros += 7'000;
    clock.now.wallMicros += 7'000;
    CheckReplies(service, clock.now.steadyMicros, corrupted, sink, result);
    if (reconnect) {
      service.Disconnected(clock.now);
      service.Connected(clock.now);
    }
  }
  clock.now.steadyMicros += 1'000'000;
  clock.now.wallMicros += 1'000'000;
  CheckReplies(service, clock.now.steadyMicros, corrupted, sink, result);
  if (!service.Replies().Empty()) std::abort();
  return result;
}

}  // namespace kiv::test
