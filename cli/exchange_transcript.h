// What the port saw of the exchanges while a transcript is taken: every write and every read
// with its size, its outcome and its time, so that a reply in pieces, a read that ended with
// nothing and a reply that came late all show (kivrtc diagnose). Kept in a fixed array; while
// no transcript is taken it only passes the calls on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/port_channel.h"
#include "timing/pc_clock.h"

namespace kiv::cli {

struct PortStep {
  bool read = false;  // else a write
  bool ok = false;
  std::uint32_t wanted = 0;   // bytes asked for, or to write
  std::uint32_t moved = 0;    // bytes read or written
  std::uint32_t limitMs = 0;  // a read's time limit
  std::int64_t startUs = 0;   // the PC's steady clock
  std::int64_t endUs = 0;
};

class TranscriptChannel final : public PortChannel {
 public:
  static constexpr std::size_t Capacity = 64;

  explicit TranscriptChannel(PortChannel& port) : port_(port) {}

  // Takes the steps from now on, afresh, on clock's steady time; Stop ends that.
  void Start(PcClock& clock);
  void Stop() { clock_ = nullptr; }
  std::span<const PortStep> Steps() const { return {steps_.data(), count_}; }
  // Steps beyond the Capacity, not kept.
  std::size_t Lost() const { return lost_; }

  int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) override;
  void SetReadTimeout(std::uint32_t milliseconds) override;
  int ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) override;

 private:
  void Note(bool read, bool ok, std::uint32_t wanted, std::uint32_t moved, std::int64_t startUs);

  PortChannel& port_;
  PcClock* clock_ = nullptr;
  std::uint32_t readTimeout_ = 0;
  std::array<PortStep, Capacity> steps_{};
  std::size_t count_ = 0;
  std::size_t lost_ = 0;
};

}  // namespace kiv::cli
