// Fixtures for the simulator's tests: a clock the test moves, requests framed the way the
// tool frames them, and a port that puts the tool's Link straight onto a machine service.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"
#include "protocol/sealed_payload.h"
#include "timing/civil_time.h"
#include "simulator/machine_service.h"
#include "simulator/machine_settings.h"
#include "simulator/time_source.h"
#include "tests/support/capture_file.h"

namespace kiv::test {

class FakeTime final : public SimTimeSource {
 public:
  Instant now{1'000'000'000, 1'721'370'000'000'000};
  std::int64_t localOffsetMicros = 2 * 3600 * MicrosPerSecond;

  Instant Now() override { return now; }
  std::int64_t LocalCivilMicros(std::int64_t wallMicros) override {
    return wallMicros + localOffsetMicros;
  }
  void Advance(std::int64_t micros) {
    now.steadyMicros += micros;
    now.wallMicros += micros;
  }
};

inline std::int64_t Civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Requests as the tool builds them: through BuildRequest, with sequence advanced first.
class RequestMaker {
 public:
  explicit RequestMaker(std::uint32_t sequence = InitialSequence) {
    link_.tag = LinkTag;
    link_.sequence = sequence;
  }
  std::vector<std::uint8_t> Make(int command, const std::vector<std::uint8_t>& payload = {}) {
    std::vector<std::uint8_t> frame(RequestFrameMax(payload.size()));
    frame.resize(BuildRequest(link_, frame, command, payload));
    return frame;
  }
  std::uint32_t Sequence() const { return link_.sequence; }

 private:
  LinkState link_;
};

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A clock record sealed under key, as SetRTCDirect carries it.
inline std::vector<std::uint8_t> SealedRecord(const ClockRecord& record,
                                              const char* key = DefaultMachinePassword) {
  Sealer sealer;
  const SealedBlock* block = sealer.Seal(key, record.Bytes(), ClockRecordSize);
  return std::vector<std::uint8_t>(block->Bytes(), block->Bytes() + SealedBlockSize);
}

// A reply judged as the tool judges the reply to the request of sequence and command; on
// refusal, diagnostic (when given) gets the tool's line.
inline bool ToolAccepts(const std::vector<std::uint8_t>& reply, std::uint32_t sequence, int command,
                        std::string* diagnostic = nullptr) {
  LinkState link;
  link.appHeader = RtcAppHeader;
  link.sequence = sequence;
  link.expectedCommand = command;
  std::array<std::uint8_t, ReplyFrameMax> frame{};
  std::copy_n(reply.begin(), std::min(reply.size(), frame.size()), frame.begin());
  CaptureFile out;
  const bool accepted = CheckResponse(link, frame, 0, out.get()) == 1;
  if (!accepted && diagnostic != nullptr) *diagnostic = out.Text();
  return accepted;
}

// The payload of a reply frame; empty for anything shorter than a frame.
inline std::vector<std::uint8_t> ReplyPayload(const std::vector<std::uint8_t>& reply) {
  return reply.size() < ReplyOverhead
             ? std::vector<std::uint8_t>{}
             : std::vector<std::uint8_t>(reply.begin() + 14, reply.end() - 4);
}

// The replies a service has due at now, each put together again from its transfers by its
// length field, with the transfer sizes seen.
struct DueReplies {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::size_t> transfers;
};
inline DueReplies TakeDue(MachineService& service, std::int64_t now) {
  DueReplies due;
  std::vector<std::uint8_t> frame;
  std::span<const std::uint8_t> transfer;
  while (service.Replies().NextTransfer(now, transfer)) {
    due.transfers.push_back(transfer.size());
    frame.insert(frame.end(), transfer.begin(), transfer.end());
    service.Replies().Sent(transfer.size(), now);
    // An empty transfer after a full one belongs to the frame before.
    if (frame.size() >= 3 && frame.size() >= GetBigEndian(frame.data() + 1, 2)) {
      due.frames.push_back(frame);
      frame.clear();
    }
  }
  if (!frame.empty()) due.frames.push_back(frame);
  return due;
}

// The tool's port, wired to a machine service: a write is one read on the machine's side;
// a read takes the next transfer that is due, as the tool's reads of a USB port do.
class ServicePort final : public PortChannel {
 public:
  ServicePort(MachineService& service, FakeTime& time) : service_(service), time_(time) {}
  int WritePort(int, const std::uint8_t* buffer, std::uint32_t& count) override {
    service_.Receive({buffer, count}, time_.Now());
    return 1;
  }
  void SetReadTimeout(std::uint32_t milliseconds) override { timeout_ = milliseconds; }
  int ReadPort(int, std::uint8_t* buffer, std::uint32_t& count) override {
    // Waiting for a delayed reply: the clock moves on to it, within the time limit.
    const std::int64_t due = service_.Replies().FrontDue();
    const std::int64_t limit = time_.now.steadyMicros + std::int64_t{timeout_} * 1000;
    if (due == NoDeadline || due > limit) {
      count = 0;
      return 0;
    }
    if (due > time_.now.steadyMicros) time_.Advance(due - time_.now.steadyMicros);
    std::span<const std::uint8_t> transfer;
    if (!service_.Replies().NextTransfer(time_.now.steadyMicros, transfer)) {
      count = 0;
      return 0;
    }
    const std::size_t n = std::min<std::size_t>(transfer.size(), count);
    std::copy_n(transfer.begin(), n, buffer);
    service_.Replies().Sent(n, time_.now.steadyMicros);
    count = static_cast<std::uint32_t>(n);
    reads.push_back(count);
    return 1;
  }

  std::vector<std::uint32_t> reads;  // the size of each read that ended in time

 private:
  MachineService& service_;
  FakeTime& time_;
  std::uint32_t timeout_ = 500;
};

}  // namespace kiv::test
