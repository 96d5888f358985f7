// The clock display over one fake machine (or none), with the steps its tests take.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/control_ids.h"
#include "protocol/command_exchange.h"
#include "tests/app/support/logic_rig.h"

namespace kiv::test {

// A press at a second's start, the seventh tick's plan, the one-shot's send.
struct DisplayRig : LogicRig {
  using LogicRig::LogicRig;
  bool Connect() {
    link.InitLink(RtcAppHeader, LinkTag, 0);
    const bool connected = connection.ConnectDevice(true);
    ports.log.clear();
    return connected;
  }
  // PC ticks come on time: one tick period apart on the timers' clock.
  void Tick(int timerId, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (timerId == PcTickTimer) timers.nowUs += TickPeriod * std::int64_t{1000};
      EXPECT_TRUE(display.OnTimer(timerId));
    }
  }
  // Aligned to the machine's clock: the next machine tick shows its time.
  void AlignDevice() {
    Tick(DeviceAlignTimer);
    Advance(Machine());
    Tick(DeviceAlignTimer);
    ASSERT_TRUE(timers.Runs(DeviceTickTimer));
  }
  // The PC tick that sees 12:00:05 begin, then "Sync Time".
  void PressSyncAtSecondStart() {
    clock.now = At(12, 0, 5);
    Tick(PcTickTimer);
    ASSERT_EQ(display.TickCount(), 0);
    display.OnSyncTime();
  }
  // Both of the PC's clocks move on.
  void AdvanceUs(std::int64_t us) {
    timers.nowUs += us;
    clock.SetWallMicroseconds(clock.WallMicroseconds() + us);
  }
  // The set's one-shot timer fires at its time; false when none was set.
  bool FireSend() {
    const auto shot = timers.oneShots.find(SyncSendTimer);
    if (shot == timers.oneShots.end()) return false;
    const std::int64_t due = shot->second;
    timers.oneShots.erase(shot);
    if (due > timers.nowUs) AdvanceUs(due - timers.nowUs);
    EXPECT_TRUE(display.OnTimer(SyncSendTimer));
    return true;
  }
  // After a press at a second's start: the seventh tick plans the set, its timer sends it.
  void SyncThrough() {
    Tick(PcTickTimer, 7);
    FireSend();
  }
  FakeMachine& Machine() { return ports.machines.at(0); }
  static void Advance(FakeMachine& m) { ++m.clock.second; }
  int Sent() const { return ports.CountOf(SetRTCDirect); }
};

}  // namespace kiv::test
