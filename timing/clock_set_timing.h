// When and what a clock set sends: the record of the PC's next second, sealed beforehand and
// sent as that second begins, early by half a recent ReadRTC round trip (the request's way to
// the machine, which starts its new second as the request arrives). kivrtc drives it with
// sleeps, the windows with their timers; the arithmetic and the checks live here once.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "protocol/sealed_payload.h"
#include "timing/clock_grains.h"

namespace kiv {

inline constexpr std::int64_t UsPerSecond = 1000000;

// The wall clock moved against the steady one by more than this: stepped, not slewed (a slew
// moves it by at most 0.5 ms a second).
inline constexpr std::int64_t WallStepLimitUs = 1000;

// True when the wall clock was stepped between the two instants. A clock that moves in steps of
// wallGrainUs reads up to that much behind: only more than the limit and a grain is a step.
constexpr bool WallStepped(const PcInstant& before, const PcInstant& after,
                           std::int64_t wallGrainUs = 0) {
  const std::int64_t moved = after.WallMinusSteady() - before.WallMinusSteady();
  const std::int64_t limit = WallStepLimitUs + wallGrainUs;
  return moved > limit || moved < -limit;
}

// The recent ReadRTC round trips, in microseconds.
class RoundTrips {
 public:
  void Note(std::int64_t us);
  void Forget() { count_ = 0; }
  bool Known() const { return count_ != 0; }
  // 0 while none is known.
  std::int64_t QuickestUs() const;
  std::int64_t SlowestUs() const;
  // Half the quickest: the request's way to the machine.
  std::int64_t LeadUs() const { return QuickestUs() / 2; }

 private:
  static constexpr int Kept = 8;
  std::array<std::int64_t, Kept> recent_{};
  int count_ = 0;
  int next_ = 0;
};

// The set's instant is at least this far ahead when it is planned (and the wait's grain more): the
// record is sealed and a timer or a sleep is set within it.
inline constexpr std::int64_t SetPreparationUs = 20000;
// Drivers wake this long before the instant, and the wait's grain more, and wait the rest on the
// steady clock, so that a timer that fires a little late or on a coarse tick still sends on time.
inline constexpr std::int64_t SetWakeLeadUs = 3000;
// A wake-up later than this after the instant has missed it: the set goes to the next second.
inline constexpr std::int64_t SetLateLimitUs = 1000;
// A timer of whole milliseconds may fire up to this much before its time; only a wake-up
// earlier still is set again.
inline constexpr std::int64_t SetEarlySlackUs = 1000;
// A set is planned at most this often (the first, then after steps or late wake-ups).
inline constexpr int SetPlanAttempts = 3;

class ClockSet {
 public:
  enum class Planned { Ready, NoLocalTime, NoSeal };
  enum class Check { OnTime, Stepped, Late, Early };

  // The grains of the clocks that drive it: the wall clock's step and the wait's lateness.
  void UseGrains(const PcClockGrains& grains) { grains_ = grains; }
  const PcClockGrains& Grains() const { return grains_; }

  // Plans the set of the first PC second whose start (moved by phaseUs into it) lies at least
  // SetPreparationUs (and the wait's grain) after now once leadUs early, and seals its local-time
  // record under key. now is best read finely (FineWall): the set is as exact as its wall time.
  Planned Plan(const PcInstant& now, std::int64_t leadUs, ClockSource& localTime,
               std::string_view key, std::int64_t phaseUs = 0);

  // A driver's wake-up, on the steady clock: OnTime to wait until SendAtSteadyUs and send;
  // Early (before WakeAtSteadyUs less SetEarlySlackUs) to wake again at WakeAtSteadyUs; Stepped
  // (the wall clock moved against the steady one since planning) and Late (past the instant by more
  // than SetLateLimitUs): plan again, which follows the step or goes to the next second. now may
  // be read coarsely: a step is more than WallStepLimitUs and the wall clock's grain. Drivers
  // check once more after the last wait, just before the send.
  Check CheckAt(const PcInstant& now) const;

  // Sends the sealed block; 1 with the machine's status, 0 when it did not answer soundly.
  int Send(Link& link, std::uint32_t& status) const;
  int Send(Link& link, std::uint32_t& status, std::uint32_t replyTimeout) const;

  std::int64_t SendAtSteadyUs() const { return sendAtSteadyUs_; }
  std::int64_t WakeAtSteadyUs() const { return sendAtSteadyUs_ - SetWakeLeadUs - grains_.waitUs; }
  // The instant the plan was made from.
  const PcInstant& PlannedAt() const { return planned_; }
  // The PC time at which the machine's new second should begin.
  std::int64_t TargetWallUs() const { return targetWallUs_; }
  std::time_t Second() const { return second_; }
  const ClockRecord& Record() const { return record_; }

 private:
  Sealer sealer_;
  const SealedBlock* block_ = nullptr;
  ClockRecord record_{};
  std::time_t second_ = 0;
  std::int64_t targetWallUs_ = 0;
  std::int64_t sendAtSteadyUs_ = 0;
  PcInstant planned_;
  PcClockGrains grains_;
};

}  // namespace kiv
