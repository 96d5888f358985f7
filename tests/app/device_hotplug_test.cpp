// Machines plugged in while none is in use, over fake machines, window and timers.
#include "app/device_hotplug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "tests/app/support/logic_rig.h"
#include "tests/app/support/machine_controls.h"

namespace kiv {
namespace {

using test::FakeMachine;
using test::MachineControls;

class FakeWatcher final : public MachineWatcher {
 public:
  int asks = 0;
  void AskAgainSoon() override { ++asks; }
};

struct HotplugRig : test::LogicRig {
  explicit HotplugRig(std::vector<FakeMachine> machines = {},
                      std::string_view password = "8065ztbn")
      : LogicRig(std::move(machines), password) {
    link.InitLink(RtcAppHeader, LinkTag, 0);
    display.StartTimers(connection.ConnectDevice(false));
  }
  int Enumerations() const {
    return static_cast<int>(std::count(ports.log.begin(), ports.log.end(), "enumerate"));
  }
  void Tick(int timerId) { EXPECT_TRUE(display.OnTimer(timerId)); }
  // Aligned to the machine's clock and one tick shown.
  void ShowMachineClock() {
    Tick(DeviceAlignTimer);
    ++ports.machines.at(0).clock.second;
    Tick(DeviceAlignTimer);
    ASSERT_TRUE(timers.Runs(DeviceTickTimer));
    ++ports.machines.at(0).clock.second;
    Tick(DeviceTickTimer);
  }

  FakeWatcher watcher;
  DeviceHotplug hotplug{connection, display, link, watcher, boxes};
};

TEST(DeviceHotplugTest, AMachinePluggedInLaterIsConnectedAndItsClockAligned) {
  HotplugRig r;
  ASSERT_EQ(r.connection.CurrentPort(), NoPort);
  ASSERT_FALSE(r.timers.Runs(DeviceAlignTimer));

  r.hotplug.MachinesChanged();  // something else came: nothing to take
  EXPECT_EQ(r.connection.CurrentPort(), NoPort);
  EXPECT_FALSE(r.timers.Runs(DeviceAlignTimer));

  r.ports.machines.push_back(FakeMachine{});
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.connection.CurrentPort(), 0);
  EXPECT_TRUE(r.ports.IsOpen(0));
  EXPECT_TRUE(r.timers.Runs(DeviceAlignTimer));
  r.ShowMachineClock();
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:07");
  // No box: not for the notice that brought nothing, nor for the one that brought it.
  EXPECT_TRUE(r.boxes.boxes.empty());
  EXPECT_TRUE(r.window.boxes.empty());
}

// At start the field stays empty while the clock aligns; a machine taken up later shows its
// first reading at once, and its later ones as usual.
TEST(DeviceHotplugTest, AMachineTakenUpLaterShowsItsFirstReadingAtOnce) {
  HotplugRig atStart({FakeMachine{}});
  atStart.Tick(DeviceAlignTimer);
  EXPECT_EQ(atStart.window.Field(DeviceClockField), "");

  HotplugRig r;
  r.ports.machines.push_back(FakeMachine{});
  r.hotplug.MachinesChanged();
  ASSERT_EQ(r.connection.CurrentPort(), 0);
  r.Tick(DeviceAlignTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:05");
  ++r.ports.machines[0].clock.second;
  r.Tick(DeviceAlignTimer);
  ASSERT_TRUE(r.timers.Runs(DeviceTickTimer));
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:06");

  // A fault reading first is left to the ticks, which say it.
  HotplugRig faulty;
  faulty.ports.machines.push_back(FakeMachine{});
  faulty.ports.machines[0].clock.weekday = 255;
  faulty.hotplug.MachinesChanged();
  faulty.Tick(DeviceAlignTimer);
  EXPECT_EQ(faulty.window.Field(DeviceClockField), "");
}

TEST(DeviceHotplugTest, ACancelledPortSelectIsAskedAgainOnlyForAnotherSetOfMachines) {
  HotplugRig r;
  r.ports.machines = {FakeMachine{}, FakeMachine{}};
  r.hotplug.MachinesChanged();  // "Port Select" cancelled: none chosen, still watching
  EXPECT_EQ(r.select.runs, 1);
  EXPECT_EQ(r.connection.CurrentPort(), PortSelectOpen);
  EXPECT_FALSE(r.timers.Runs(DeviceAlignTimer));
  EXPECT_EQ(r.watcher.asks, 0) << "a cancel is no reason to look again";

  r.hotplug.MachinesChanged();  // a notice that changed nothing among the machines
  EXPECT_EQ(r.select.runs, 1);
  EXPECT_EQ(r.connection.CurrentPort(), PortSelectOpen);
  EXPECT_EQ(r.watcher.asks, 0);

  r.ports.machines.push_back(FakeMachine{});  // a third one: asked again, cancelled again
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.select.runs, 2);
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.select.runs, 2);

  r.ports.machines.pop_back();  // the two of the first cancel, but not the three declined last
  r.select.selections = {1};
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.select.runs, 3);
  EXPECT_EQ(r.connection.CurrentPort(), 1);
  EXPECT_TRUE(r.timers.Runs(DeviceAlignTimer));
}

TEST(DeviceHotplugTest, APortSelectCancelledAtStartIsNotAskedAgainForTheSameMachines) {
  HotplugRig r({FakeMachine{}, FakeMachine{}});
  ASSERT_EQ(r.select.runs, 1);
  ASSERT_EQ(r.connection.CurrentPort(), PortSelectOpen);
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.select.runs, 1);
  // One of them goes: the other is taken without asking; both again: asked again.
  r.ports.machines.pop_back();
  r.hotplug.MachinesChanged();
  ASSERT_EQ(r.connection.CurrentPort(), 0);
  r.ShowMachineClock();
  r.ports.machines[0].unplugged = true;
  r.Tick(DeviceTickTimer);
  ASSERT_EQ(r.connection.CurrentPort(), NoPort);
  r.ports.machines = {FakeMachine{}, FakeMachine{}};
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.select.runs, 2);
}

TEST(DeviceHotplugTest, NothingChangesWhileAMachineIsInUse) {
  HotplugRig r({FakeMachine{}});
  ASSERT_EQ(r.connection.CurrentPort(), 0);
  r.ShowMachineClock();
  const std::vector<std::string> timersBefore = r.timers.log;
  r.ports.log.clear();
  r.ports.machines.push_back(FakeMachine{});
  r.hotplug.MachinesChanged();
  EXPECT_TRUE(r.ports.log.empty());
  EXPECT_EQ(r.timers.log, timersBefore);
  EXPECT_EQ(r.connection.CurrentPort(), 0);
  EXPECT_EQ(r.watcher.asks, 0);
}

TEST(DeviceHotplugTest, ALostMachineThatComesBackGetsItsControlsAndClockAgain) {
  HotplugRig r({FakeMachine{}});
  r.ShowMachineClock();
  r.ports.machines[0].unplugged = true;
  r.Tick(DeviceTickTimer);
  ASSERT_EQ(r.connection.CurrentPort(), NoPort);
  for (int id : MachineControls) ASSERT_TRUE(r.window.disabled.count(id)) << id;
  // Its own return is a notice of its own; the loss alone asks nothing.
  EXPECT_EQ(r.watcher.asks, 0);

  r.ports.machines[0].unplugged = false;
  r.hotplug.MachinesChanged();
  ASSERT_EQ(r.connection.CurrentPort(), 0);
  for (int id : MachineControls) EXPECT_FALSE(r.window.disabled.count(id)) << id;
  // Aligned afresh: the old tick timer is gone, so no reading comes before the boundary.
  EXPECT_FALSE(r.timers.Runs(DeviceTickTimer));
  EXPECT_TRUE(r.timers.Runs(DeviceAlignTimer));
  EXPECT_FALSE(r.display.FirstDeviceClockTaken());
  // The same second as before the loss shows again: nothing of the old reading is kept.
  r.ports.machines[0].clock.second -= 2;
  r.ShowMachineClock();
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:07");
}

TEST(DeviceHotplugTest, AClockFaultOrARefusedPasswordKeepsWhatItDisabled) {
  // A machine that showed the clock fault is lost; a sound one comes: its buttons return.
  HotplugRig faulty({FakeMachine{}});
  faulty.ShowMachineClock();
  faulty.ports.machines[0].clock.weekday = ClockFaultWeekday;
  faulty.Tick(DeviceTickTimer);
  ASSERT_EQ(faulty.window.Field(DeviceClockField), RtcTimerErrorText);
  faulty.ports.machines[0].unplugged = true;
  faulty.Tick(DeviceTickTimer);
  faulty.ports.machines[0] = FakeMachine{};
  faulty.hotplug.MachinesChanged();
  EXPECT_FALSE(faulty.window.disabled.count(SyncTimeButton));
  faulty.ShowMachineClock();
  EXPECT_EQ(faulty.window.Field(DeviceClockField), "2024/07/19 08:30:07");

  // A refused password disables syncing for the whole run, a machine plugged in or not.
  HotplugRig refused({}, "far too long for a password of twenty");
  refused.window.DisableControl(SyncTimeButton);
  refused.window.DisableControl(ResetRtcButton);
  refused.ports.machines.push_back(FakeMachine{});
  refused.hotplug.MachinesChanged();
  ASSERT_EQ(refused.connection.CurrentPort(), 0);
  EXPECT_TRUE(refused.window.disabled.count(SyncTimeButton));
  EXPECT_TRUE(refused.window.disabled.count(ResetRtcButton));
  EXPECT_FALSE(refused.window.disabled.count(DeviceClockField));
}

TEST(DeviceHotplugTest, AMachineThatCameWhileAnotherWasInUseIsTakenWhenThatOneGoes) {
  HotplugRig r({FakeMachine{}});
  r.ShowMachineClock();
  r.ports.machines.push_back(FakeMachine{});
  r.hotplug.MachinesChanged();  // in use: only noted
  r.ports.machines[0].unplugged = true;
  r.Tick(DeviceTickTimer);
  ASSERT_EQ(r.connection.CurrentPort(), NoPort);
  EXPECT_EQ(r.watcher.asks, 1);
  r.hotplug.MachinesChanged();  // what the watcher does when asked
  EXPECT_EQ(r.connection.CurrentPort(), 1);
}

TEST(DeviceHotplugTest, ANoticeInsideAProbeWaitsForItsEnd) {
  HotplugRig r;
  r.ports.machines.push_back(FakeMachine{});
  int nested = -1;
  // Inside the probe's first write the link lock is held, as while a box of it is open.
  r.ports.duringWrite = [&] {
    const int before = r.Enumerations();
    r.hotplug.MachinesChanged();
    nested = r.Enumerations() - before;
  };
  r.hotplug.MachinesChanged();
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(r.watcher.asks, 1);
  EXPECT_EQ(r.connection.CurrentPort(), 0);
}

TEST(DeviceHotplugTest, AMachineThatAnswersOnlyAMomentAfterItAppearedIsAskedAgain) {
  HotplugRig r;
  FakeMachine starting;
  starting.answers = false;  // its firmware not yet up
  r.ports.machines.push_back(starting);
  r.hotplug.MachinesChanged();
  for (int look = 1; look <= 2; ++look) {
    ASSERT_EQ(r.watcher.asks, look);
    r.hotplug.MachinesChanged();  // the watcher's answer to the ask
  }
  r.ports.machines[0].answers = true;
  ASSERT_EQ(r.watcher.asks, 3);
  r.hotplug.MachinesChanged();
  EXPECT_EQ(r.connection.CurrentPort(), 0);
  EXPECT_EQ(r.watcher.asks, 3);

  // One that never answers is asked a bounded number of times, and again after a new notice.
  HotplugRig silent;
  silent.ports.machines.push_back(starting);
  silent.hotplug.MachinesChanged();
  for (int handled = 0; handled < silent.watcher.asks && handled < 100; ++handled)
    silent.hotplug.MachinesChanged();
  EXPECT_EQ(silent.watcher.asks, ArrivalRetries);
  EXPECT_EQ(silent.Enumerations(), 2 + ArrivalRetries);  // the start's probe, the notice, the looks
}

TEST(DeviceHotplugTest, APortThatCannotBeOpenedIsSaidOncePerCause) {
  test::LogicRig r(std::vector<FakeMachine>{});
  test::FakeDiscoveryErrors refused;
  refused.openFailures = {{0, "Cannot open lp0: no permission."}};
  DeviceConnection connection(r.ports, r.link, r.boxes, r.select, &refused);
  FakeWatcher watcher;
  DeviceHotplug hotplug(connection, r.display, r.link, watcher, r.boxes);

  FakeMachine locked;
  locked.answers = false;
  r.ports.machines.push_back(locked);
  hotplug.MachinesChanged();
  hotplug.MachinesChanged();
  ASSERT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_EQ(r.boxes.boxes[0].text, "Cannot open lp0: no permission.");
  EXPECT_EQ(r.boxes.boxes[0].caption, WarningCaption);

  refused.openFailures[0] = "Cannot open lp0: it is in use.";
  hotplug.MachinesChanged();
  ASSERT_EQ(r.boxes.boxes.size(), 2u);
  EXPECT_EQ(r.boxes.boxes[1].text, "Cannot open lp0: it is in use.");
}

}  // namespace
}  // namespace kiv
