#include "timing/clock_set_timing.h"

#include <algorithm>

namespace kiv {

namespace {

// Rounds down for negatives too, where plain division goes towards zero: -1 over 1000000 gives -1.
constexpr std::int64_t FloorOf(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

void RoundTrips::Note(std::int64_t us) {
  if (us < 0) return;
  recent_[static_cast<std::size_t>(next_)] = us;
  next_ = (next_ + 1) % Kept;
  count_ = std::min(count_ + 1, Kept);
}

std::int64_t RoundTrips::QuickestUs() const {
  if (count_ == 0) return 0;
  return *std::min_element(recent_.begin(), recent_.begin() + count_);
}

std::int64_t RoundTrips::SlowestUs() const {
  if (count_ == 0) return 0;
  return *std::max_element(recent_.begin(), recent_.begin() + count_);
}

ClockSet::Planned ClockSet::Plan(const PcInstant& now, std::int64_t leadUs, ClockSource& localTime,
                                 std::string_view key, std::int64_t phaseUs) {
  block_ = nullptr;
  planned_ = now;
  const std::int64_t earliest = now.wallUs + SetPreparationUs + grains_.waitUs + leadUs - phaseUs;
  const std::int64_t second = FloorOf(earliest - 1, UsPerSecond) + 1;
  second_ = static_cast<std::time_t>(second);
  targetWallUs_ = second * UsPerSecond + phaseUs;
  sendAtSteadyUs_ = now.steadyUs + (targetWallUs_ - leadUs - now.wallUs);
  std::tm local{};
  if (!localTime.LocalTime(second_, local)) return Planned::NoLocalTime;
  record_ = ClockRecord{};
  ClockFromLocalTime(record_, local);
  // Sealed now: at the instant only the write is left.
  block_ = sealer_.Seal(key, record_.Bytes(), ClockRecordSize);
  return block_ == nullptr ? Planned::NoSeal : Planned::Ready;
}

ClockSet::Check ClockSet::CheckAt(const PcInstant& now) const {
  if (WallStepped(planned_, now, grains_.wallUs)) return Check::Stepped;
  if (now.steadyUs > sendAtSteadyUs_ + SetLateLimitUs) return Check::Late;
  if (now.steadyUs < WakeAtSteadyUs() - SetEarlySlackUs) return Check::Early;
  return Check::OnTime;
}

int ClockSet::Send(Link& link, std::uint32_t& status) const {
  return Send(link, status, Link::ReplyTimeout(SetRTCDirect));
}

int ClockSet::Send(Link& link, std::uint32_t& status, std::uint32_t replyTimeout) const {
  if (block_ == nullptr) return 0;
  return link.SendSealedBlock(SetRTCDirect, *block_, status, replyTimeout);
}

}  // namespace kiv
