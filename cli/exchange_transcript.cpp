#include "cli/exchange_transcript.h"

namespace kiv::cli {

void TranscriptChannel::Start(PcClock& clock) {
  clock_ = &clock;
  count_ = 0;
  lost_ = 0;
}

void TranscriptChannel::Note(bool read, bool ok, std::uint32_t wanted, std::uint32_t moved,
                             std::int64_t startUs) {
  if (count_ == Capacity) {
    ++lost_;
    return;
  }
  steps_[count_++] = {
      read, ok, wanted, moved, read ? readTimeout_ : 0, startUs, clock_->SteadyUs()};
}

int TranscriptChannel::WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) {
  if (clock_ == nullptr) return port_.WritePort(index, buffer, count);
  const std::uint32_t wanted = count;
  const std::int64_t start = clock_->SteadyUs();
  const int ok = port_.WritePort(index, buffer, count);
  Note(false, ok != 0, wanted, count, start);
  return ok;
}

void TranscriptChannel::SetReadTimeout(std::uint32_t milliseconds) {
  readTimeout_ = milliseconds;
  port_.SetReadTimeout(milliseconds);
}

int TranscriptChannel::ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) {
  if (clock_ == nullptr) return port_.ReadPort(index, buffer, count);
  const std::uint32_t wanted = count;
  const std::int64_t start = clock_->SteadyUs();
  const int ok = port_.ReadPort(index, buffer, count);
  Note(true, ok != 0, wanted, count, start);
  return ok;
}

}  // namespace kiv::cli
