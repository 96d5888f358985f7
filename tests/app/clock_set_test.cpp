// "Sync Time" in a small world of its own: one true time drives the PC's steady and wall
// clocks, the window timers deliver their ticks as a busy thread would (a machine reading
// holds it for its round trip), and the fake machine keeps its clock on the true time and
// starts its new second as a set arrives. The record sent must be the PC's next second, sent
// at its boundary minus half the round trip, whatever the press, the machine's speed, a step
// of the wall clock, or the grains of the PC's clocks (a wall clock that moves in steps,
// timers that wake on the system's tick).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "tests/app/support/logic_rig.h"

namespace kiv {
namespace {

constexpr std::int64_t Second = 1000000;
// The wall clock at true time 0: 2024-07-19 12:00:00.
constexpr std::int64_t WallBase = 1721390400 * Second;

std::int64_t FloorSecond(std::int64_t us) {
  return (us >= 0 ? us : us - Second + 1) / Second;
}

// The PC's clocks of one kind of Windows.
struct Grains {
  const char* name = "precise clock, high-resolution timer";
  std::int64_t wallUs = 1;  // the wall clock's step
  std::int64_t tickUs = 0;  // timers wake on this tick (0: a high-resolution timer)
  std::int64_t lateUs = 0;  // a high-resolution one-shot's lateness
  std::int64_t readUs = 0;  // each reading of the steady clock takes this
};

struct World {
  explicit World(std::int64_t roundTripUs, const Grains& clocks = {})
      : rttUs(roundTripUs), grains(clocks) {
    rig.clock.grainUs = grains.wallUs;
    rig.timers.readCostUs = grains.readUs;
    rig.timers.oneShotGrainUs = grains.tickUs > 0 ? grains.tickUs : grains.lateUs * 2;
    // The PC's reading of its wall clock: the last step of it.
    if (grains.wallUs > 1) rig.clock.wall = [this] { return Wall() - Wall() % grains.wallUs; };
    rig.link.InitLink(RtcAppHeader, LinkTag, 0);
    Now(0);
    // The machine reads its clock as the request arrives, half the round trip after the
    // write, and its reply comes the other half later.
    rig.ports.onRequest = [this](int command) {
      Advance(rttUs / 2);
      if (command == SetRTCDirect) {
        arrivedWallUs = Wall();
        setArrivedTrueUs = trueUs;
      }
      rig.ports.machines.at(0).clock = MachineRecord();
    };
    rig.ports.onReply = [this](int command) {
      Advance(rttUs / 2);
      // The new second starts as the set arrives, if the machine took it.
      if (command == SetRTCDirect && rig.ports.machines.at(0).clocksSet.size() > takenSets) {
        takenSets = rig.ports.machines.at(0).clocksSet.size();
        const ClockRecord& set = rig.ports.machines.at(0).clocksSet.back();
        machineMinusTrueUs = SecondsOf(set) * Second - WallBase - setArrivedTrueUs;
      }
    };
    // The window's short wait moves the true time, and with it the wall clock.
    rig.timers.afterWait = [this] { Now(rig.timers.nowUs); };
    EXPECT_TRUE(rig.connection.ConnectDevice(true));
    rig.display.StartTimers(true);
    TakeTimerLog();
  }

  std::int64_t Wall() const { return WallBase + trueUs + stepUs; }
  void Now(std::int64_t t) {
    trueUs = t;
    rig.timers.nowUs = t;
    rig.clock.SetWallMicroseconds(Wall());
  }
  // From the timers' clock, which the window's short waits move too.
  void Advance(std::int64_t us) { Now(rig.timers.nowUs + us); }
  void Step(std::int64_t us) {
    stepUs += us;
    Now(trueUs);
  }

  static std::int64_t SecondsOf(const ClockRecord& r) {
    std::tm t{};
    t.tm_year = static_cast<int>(r.Year()) - 1900;
    t.tm_mon = r.month - 1;
    t.tm_mday = r.day;
    t.tm_hour = r.hour;
    t.tm_min = r.minute;
    t.tm_sec = r.second;
    return timegm(&t);
  }
  ClockRecord MachineRecord() const {
    const std::time_t seconds =
        static_cast<std::time_t>(FloorSecond(WallBase + trueUs + machineMinusTrueUs));
    std::tm t{};
    gmtime_r(&seconds, &t);
    ClockRecord r{};
    return ClockFromLocalTime(r, t);
  }

  // The first tick of the system's timer at or after t; t itself with a fine timer.
  std::int64_t OnTick(std::int64_t t) const {
    return grains.tickUs > 0 ? (t + grains.tickUs - 1) / grains.tickUs * grains.tickUs : t;
  }
  // A window timer's period: on the tick, whole ticks of it, 10 ms at least.
  std::int64_t PeriodOf(int id) const {
    const std::int64_t period = rig.timers.running.at(id) * std::int64_t{1000};
    if (grains.tickUs == 0) return period;
    return OnTick(std::max<std::int64_t>(period, 10000));
  }

  // Periodic timers restart at SetTimer, keep their phase and give one tick, not a backlog,
  // when the thread was busy.
  void TakeTimerLog() {
    for (; logged < rig.timers.log.size(); ++logged) {
      const std::string& entry = rig.timers.log[logged];
      const int id = std::stoi(entry.substr(entry.find(' ') + 1));
      if (entry.starts_with("set ")) {
        due[id] = OnTick(trueUs + PeriodOf(id));
      } else {
        due.erase(id);
      }
    }
  }

  // Runs until the true time until, pressing "Sync Time" at pressAt; with stepUs, the wall
  // clock is stepped 10 ms after the sync was started, before its instant.
  void Run(std::int64_t until, std::int64_t pressAt,
           std::optional<std::int64_t> stepBy = std::nullopt) {
    bool pressed = false;
    std::int64_t stepAt = -1;  // -1: not yet known
    while (trueUs < until) {
      Advance(0);
      int id = 0;
      std::int64_t when = until;
      for (const auto& [timer, at] : due)
        if (at < when) when = at, id = timer;
      const auto shot = rig.timers.oneShots.find(SyncSendTimer);
      // A one-shot fires on the tick, or a little late.
      const std::int64_t fires =
          shot == rig.timers.oneShots.end() ? 0 : OnTick(shot->second) + grains.lateUs;
      if (shot != rig.timers.oneShots.end() && fires < when) when = fires, id = SyncSendTimer;
      if (!pressed && pressAt <= when) {
        Now(std::max(pressAt, trueUs));
        rig.display.OnSyncTime();
        pressedTrueUs = trueUs;
        pressed = true;
        continue;
      }
      if (stepBy && stepAt < 0 && rig.display.SetPending()) stepAt = trueUs + 10000;
      if (stepBy && stepAt >= 0 && stepAt <= when) {
        Now(std::max(stepAt, trueUs));
        Step(*stepBy);
        stepBy.reset();
        continue;
      }
      if (id == 0) {
        Now(until);
        break;
      }
      if (when > trueUs) Now(when);
      if (id == SyncSendTimer) {
        rig.timers.oneShots.erase(SyncSendTimer);
      } else {
        due[id] += PeriodOf(id);
      }
      EXPECT_TRUE(rig.display.OnTimer(id));
      // A tick that came due while the thread was busy is one tick, now.
      for (auto& [timer, at] : due)
        if (at < trueUs) at = trueUs;
      TakeTimerLog();
    }
  }

  test::LogicRig rig;
  std::int64_t rttUs;
  Grains grains;
  // The true time is the timers' clock, which readings move when they take time.
  std::int64_t& trueUs = rig.timers.nowUs;
  std::int64_t stepUs = 0;
  std::int64_t machineMinusTrueUs = 8 * 3600 * Second + 123456;  // far off at start
  std::int64_t setArrivedTrueUs = 0;
  std::int64_t arrivedWallUs = 0;
  std::int64_t pressedTrueUs = 0;
  std::size_t takenSets = 0;
  std::map<int, std::int64_t> due;
  std::size_t logged = 0;
};

struct Expect {
  std::string name;
  World& w;
  void OneSetAtItsSecondsStart() const {
    ASSERT_EQ(w.rig.ports.machines.at(0).clocksSet.size(), 1u) << name;
    const std::int64_t second = World::SecondsOf(w.rig.ports.machines.at(0).clocksSet[0]);
    // The record's second began, on the PC's clock as it then read, as the set arrived.
    EXPECT_EQ(w.arrivedWallUs, second * Second) << name;
    // The machine now counts as the PC does.
    EXPECT_EQ(FloorSecond(WallBase + w.trueUs + w.machineMinusTrueUs), FloorSecond(w.Wall()))
        << name;
    EXPECT_EQ(w.rig.window.boxes, (std::vector<std::string>{TimeSyncOkText})) << name;
    // Its box within two seconds of the press.
    EXPECT_LE(w.setArrivedTrueUs - w.pressedTrueUs, 2 * Second) << name;
  }
};

// Presses all over the second, with a prompt machine and the two slow ones for which the
// late-tick rule starts the sync.
TEST(ClockSetTest, TheNextSecondGoesOutAsItBeginsEarlyByHalfTheRoundTrip) {
  for (const std::int64_t rtt : {std::int64_t{300}, std::int64_t{200000}, std::int64_t{400000}}) {
    for (std::int64_t press = 0; press < Second; press += 37000) {
      const std::string name =
          "round trip " + std::to_string(rtt) + " us, press " + std::to_string(press) + " us";
      World w(rtt);
      const std::int64_t pressAt = 3 * Second + press;
      w.Run(pressAt + 3 * Second, pressAt);
      Expect{name, w}.OneSetAtItsSecondsStart();
      // The wait on the window's thread stays short.
      for (const std::int64_t wait : w.rig.timers.waitsUs)
        EXPECT_LE(wait, SetWakeLeadUs + SetEarlySlackUs) << name;
    }
  }
}

// The wall clock stepped between the tick that starts the sync and the boundary: the record
// follows the step, never a second off.
TEST(ClockSetTest, AStepBeforeTheBoundaryIsFollowed) {
  for (const std::int64_t step :
       {std::int64_t{300000}, std::int64_t{-300000}, std::int64_t{-900000}, 3600 * Second,
        -3600 * Second, std::int64_t{5000}}) {
    for (const std::int64_t rtt : {std::int64_t{300}, std::int64_t{400000}}) {
      const std::string name =
          "step " + std::to_string(step) + " us, round trip " + std::to_string(rtt) + " us";
      World w(rtt);
      const std::int64_t pressAt = 3 * Second + 50000;
      w.Run(pressAt + 4 * Second, pressAt, step);
      Expect{name, w}.OneSetAtItsSecondsStart();
    }
  }
}

// The short wait to the instant returns late (this PC was busy): the set goes to the next
// second rather than late; a wait late by less than the limit still sends.
TEST(ClockSetTest, AWaitThatOversleptGoesToTheNextSecond) {
  for (const std::int64_t late : {std::int64_t{800}, std::int64_t{5000}, std::int64_t{300000}}) {
    const std::string name = "late " + std::to_string(late) + " us";
    World w(300);
    w.rig.timers.oversleepUs = late;
    const std::int64_t pressAt = 3 * Second + 50000;
    w.Run(pressAt + 4 * Second, pressAt);
    ASSERT_EQ(w.rig.ports.machines.at(0).clocksSet.size(), 1u) << name;
    const std::int64_t second = World::SecondsOf(w.rig.ports.machines.at(0).clocksSet[0]);
    if (late <= SetLateLimitUs) {
      EXPECT_EQ(w.arrivedWallUs - second * Second, late) << name;
      continue;
    }
    Expect{name, w}.OneSetAtItsSecondsStart();
    // One second later than a wait on time would have sent it.
    EXPECT_EQ(w.rig.timers.waitsUs.size(), 2u) << name;
  }
}

// The clocks of each kind of Windows: a wall clock that moves in steps of 15.625 ms (Windows 7)
// or 1 ms, and timers that wake on the 15.625 ms tick (no high-resolution timer before Windows 10
// 1803; the worst case, where a finer timer period is not granted). Every press gives one set,
// sealed with the PC's next second and arriving as it begins on the PC's true clock; never
// "Time Sync Error!!!"; the timers tick finely from the plan to the set, and not after.
TEST(ClockSetTest, EachKindOfWindowsClockSetsTheMachineAtItsSecond) {
  const Grains kinds[] = {
      {"precise clock, high-resolution timer", 1, 0, 500, 2},
      {"precise clock, plain timer", 1, 15625, 0, 2},
      {"15.625 ms clock, plain timer", 15625, 15625, 0, 2},
      {"1 ms clock, high-resolution timer", 1000, 0, 500, 2},
  };
  for (const Grains& kind : kinds) {
    for (const std::int64_t rtt : {std::int64_t{300}, std::int64_t{200000}}) {
      std::int64_t worstUs = 0;
      for (std::int64_t press = 0; press < Second; press += 71000) {
        const std::string name = std::string(kind.name) + ", round trip " + std::to_string(rtt) +
                                 " us, press " + std::to_string(press) + " us";
        World w(rtt, kind);
        // The timers tick finely while the set waits for its instant.
        bool fineWhilePlanned = true;
        w.rig.timers.afterWait = [&w, &fineWhilePlanned, moveOn = w.rig.timers.afterWait] {
          fineWhilePlanned = fineWhilePlanned && w.rig.timers.fineTicks;
          moveOn();
        };
        const std::int64_t pressAt = 3 * Second + press;
        w.Run(pressAt + 3 * Second, pressAt);
        ASSERT_EQ(w.rig.ports.machines.at(0).clocksSet.size(), 1u) << name;
        EXPECT_EQ(w.rig.window.boxes, (std::vector<std::string>{TimeSyncOkText})) << name;
        const std::int64_t second = World::SecondsOf(w.rig.ports.machines.at(0).clocksSet[0]);
        const std::int64_t missUs = w.arrivedWallUs - second * Second;
        worstUs = std::max(worstUs, std::abs(missUs));
        // A few readings of the clocks between the last check and the write.
        EXPECT_LE(std::abs(missUs), 20) << name;
        EXPECT_LE(w.setArrivedTrueUs - w.pressedTrueUs, 2 * Second) << name;
        EXPECT_TRUE(fineWhilePlanned) << name;
        EXPECT_FALSE(w.rig.timers.fineTicks) << name << ": given back";
        EXPECT_EQ(w.rig.timers.fineTickHolds, 1) << name;
        // The window's thread spins the last grain and the wake's lead, no more.
        for (const std::int64_t wait : w.rig.timers.waitsUs)
          EXPECT_LE(wait, SetWakeLeadUs + SetEarlySlackUs + w.rig.timers.oneShotGrainUs) << name;
      }
      std::printf("[ grains   ] %s, round trip %lld us: worst arrival %lld us off its second\n",
                  kind.name, static_cast<long long>(rtt), static_cast<long long>(worstUs));
    }
  }
}

}  // namespace
}  // namespace kiv
