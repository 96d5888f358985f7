// The tool's window against simulated machines: what the user sees, start to end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/time_sync_app.h"
#include "port/linux_port_layer.h"
#include "tests/app/support/machine_controls.h"
#include "tests/app/support/machine_rig.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/scoped_env.h"
#include "tests/app/support/ui_driver.h"
#include "tests/app/support/window_probe.h"

namespace kiv {
namespace {

using test::ControlEnabled;
using test::ControlText;
using test::UiDriver;

constexpr char DefaultPassword[] = "8065ztbn";

// The PC's local time at a wall moment, as the trace gives a set: "YYYY-MM-DD HH:MM:SS".
std::string LocalText(std::int64_t wallMicros) {
  // Whole seconds only: the division drops the microseconds, so 1999999 still gives second 1.
  // Callers that want the nearest second round with NearestSecond first.
  const std::time_t t = static_cast<std::time_t>(wallMicros / 1000000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Microseconds since the epoch, the unit of the trace's wall times, so that the two can be
// subtracted from each other.
std::int64_t WallMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// For gaps between two moments only: the monotonic clock does not jump when the PC's time is set,
// and its value means nothing as a date.
std::int64_t SteadyMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Rounds half up, for times after the epoch: 1499999 gives 1000000, 1500000 gives 2000000. A
// request that lands just before or just after a second's start thus maps to the same second.
std::int64_t NearestSecond(std::int64_t wallMicros) {
  return (wallMicros + 500000) / 1000000 * 1000000;
}

// Fixture for the window scenarios: a test calls Launch, then RunWindow with its script, then
// checks the boxes and the trace once the tool has returned. The script runs on the driver's
// thread, so it reaches widgets through the driver's steps. An ASSERT in a script leaves only that
// script; the driver then closes what is open and the test body goes on.
class UiScenario : public ::testing::Test {
 protected:
  // Starts the machines, then the tool as it starts for the user, with this password.
  // nullopt: KIV_CLOCK_SET_PASSWORD unset, so the user's settings file counts.
  void Launch(const std::vector<std::string>& simArgs,
              const std::optional<std::string>& password = DefaultPassword) {
    std::string error;
    // A failure returns from Launch alone and leaves app_ null, which RunWindow checks for.
    ASSERT_TRUE(rig_.Start(simArgs, error)) << error;
    password_.emplace(ClockSetPasswordVariable, password);
    // Made last, when the simulator's sysroot and the password variable are both in the
    // environment.
    app_ = std::make_unique<TimeSyncApp>(boxes_);
  }

  void RunWindow(const std::function<void(UiDriver&)>& script) {
    ASSERT_NE(app_, nullptr);
    // InitInstance keeps the GUI thread until the tool is done; the script works inside the event
    // loops it runs.
    UiDriver::Run([&] { app_->InitInstance(); }, script);
  }

  bool WaitForWindow(UiDriver& d) { return test::WaitForWindow(d, *app_); }
  std::string Field(UiDriver& d, int id) {
    // The text is copied to a std::string on the GUI thread, so no widget is touched from the
    // script's thread.
    return d.Get([&] { return ControlText(*app_->Window(), id).toStdString(); });
  }
  // Waits until field id shows a text other than before; returns it.
  std::string WaitForChange(UiDriver& d, int id, const std::string& before, const char* what) {
    // On a timeout, after 3 s, this still holds the text equal to before, and WaitFor has already
    // recorded the failure. Callers that pass "" can therefore test the result with empty().
    std::string now;
    d.WaitFor(
        [&] {
          now = ControlText(*app_->Window(), id).toStdString();
          return now != before;
        },
        what, 3000);
    return now;
  }
  void ExpectSyncingDisabledWhileTheClocksRun(UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    d.Do([&] {
      EXPECT_FALSE(ControlEnabled(*app_->Window(), SyncTimeButton));
      EXPECT_FALSE(ControlEnabled(*app_->Window(), ResetRtcButton));
    });
    // A machine whose clock may not be set is still read: its field must fill.
    EXPECT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    CloseWindow(d);
  }
  void CloseWindow(UiDriver& d) {
    d.Do([&] { app_->Window()->close(); });
  }

  // Members go in reverse order: the app first, while its boxes, the environment and the simulator
  // still exist, then the password variable is restored, and the rig follows.
  test::RecordingBoxes boxes_;
  test::MachineRig rig_;
  std::optional<test::ScopedEnv> password_;
  std::unique_ptr<TimeSyncApp> app_;
};

TEST_F(UiScenario, OneMachineIsUsedWithoutAskingAndItsClockFollows) {
  // A clock far from the PC's own shows that the field holds the machine's time and not the PC's.
  Launch({"--machines", "1", "--clock", "1:2030-01-02T03:04:05"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    EXPECT_EQ(d.Get([&] { return app_->Window()->windowTitle().toStdString(); }),
              "KIV Time Sync Tool V1.01-01");
    std::string first;
    ASSERT_TRUE(d.WaitFor(
        [&] {
          first = ControlText(*app_->Window(), DeviceClockField).toStdString();
          return !first.empty();
        },
        "the machine's time"));
    // The first 17 characters end after the minutes' colon. The seconds are left open, since the
    // clock has run on from 05 by the time it is first shown.
    EXPECT_EQ(first.substr(0, 17), "2030/01/02 03:04:");
    const std::string next = WaitForChange(d, DeviceClockField, first, "the next machine second");
    // The text has fixed width with the largest unit first, so comparing strings compares times.
    // After a timeout next equals first and this fails as well.
    EXPECT_GT(next, first);
    EXPECT_EQ(d.Get([&] { return app_->Connection().CurrentPort(); }), 0);
    CloseWindow(d);
  });
  EXPECT_TRUE(boxes_.Records().empty()) << boxes_.Texts().join('|').toStdString();
  // The dialog would have asked for the name; the probe asks only for the ID.
  EXPECT_EQ(rig_.CountOf("GetDevName"), 0);
  // One GetDevID for the whole run: the clock's later readings must not ask for the ID again.
  EXPECT_EQ(rig_.CountOf("GetDevID"), 1);
}

// Machine 2's ID is UTF-8; machine 1's name is Latin-1, as older firmware writes it.
TEST_F(UiScenario, TwoMachinesAreOfferedInPortSelect) {
  Launch({"--machines", "2", "--id", "2:KIV-\xc3\x9c-\xe6\x99\x82\xe8\xa8\x88", "--name",
          "1:Uhr-\xdc"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select"));
    d.Do([&] {
      PortSelectDialog& dialog = *test::VisibleWindow<PortSelectDialog>();
      EXPECT_EQ(dialog.windowTitle(), "Port Select");
      const test::ListRows rows = {
          {"USB000", "KIV-RTC-SIM-1", "Uhr-\xc3\x9c"},
          {"USB001", "KIV-\xc3\x9c-\xe6\x99\x82\xe8\xa8\x88", "Simulated RTC 2"}};
      EXPECT_EQ(test::RowsOf(*dialog.List()), rows);
    });
    // The first row is marked at open; without a mark (as after a click below the rows),
    // "Select" asks for one.
    d.Do([] { test::VisibleWindow<PortSelectDialog>()->List()->clearSelection(); });
    d.Post([] { test::Click(*test::VisibleWindow<PortSelectDialog>(), PortSelectButton); });
    ASSERT_TRUE(d.WaitFor([&] { return boxes_.Records().size() == 1; }, "the box"));
    d.Do([&] {
      const auto& box = boxes_.Records()[0];
      EXPECT_EQ(box.text, NoDeviceSelectedText);
      EXPECT_TRUE(box.caption.isNull());
      EXPECT_TRUE(box.ownerName.isEmpty());
      ASSERT_NE(test::VisibleWindow<PortSelectDialog>(), nullptr);
      EXPECT_EQ(app_->Connection().CurrentPort(), -2);
      test::VisibleWindow<PortSelectDialog>()->List()->selectRow(1);
    });
    d.Post([] { test::Click(*test::VisibleWindow<PortSelectDialog>(), PortSelectButton); });
    ASSERT_TRUE(WaitForWindow(d));
    EXPECT_TRUE(d.WaitFor([&] { return !ControlText(*app_->Window(), DeviceClockField).isEmpty(); },
                          "the second machine's time"));
    EXPECT_EQ(d.Get([&] { return app_->Connection().CurrentPort(); }), 1);
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Records().size(), 1u);
  // The probes at start, the rows' probes and the window's own reads draw from the one
  // sequence of the process: each machine sees every number once, in growing order, and no
  // number went to both machines.
  std::map<int, std::vector<std::uint32_t>> seen;
  std::set<std::uint32_t> all;
  for (const test::TraceRequest& request : rig_.Requests()) {
    seen[request.machine].push_back(request.sequence);
    EXPECT_TRUE(all.insert(request.sequence).second)
        << request.command << " to machine " << request.machine << " carried " << std::hex
        << request.sequence << " again";
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [machine, numbers] : seen) {
    EXPECT_GE(numbers.size(), machine == 2 ? 4u : 2u) << "machine " << machine;
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "machine " << machine;
  }
}

// The table holds 8: with more attached, "Port Select" says it shows the first 8 of them.
TEST_F(UiScenario, MoreMachinesThanTheTableHoldsAreSaidInPortSelect) {
  Launch({"--machines", "10"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select", 15000));
    d.Do([&] {
      PortSelectDialog& dialog = *test::VisibleWindow<PortSelectDialog>();
      EXPECT_EQ(dialog.windowTitle(), "Port Select - the first 8 of 10 machines");
      EXPECT_EQ(dialog.List()->rowCount(), 8);
      // Turning the dialog down does not end the tool: the main window is expected next.
      dialog.reject();
    });
    ASSERT_TRUE(WaitForWindow(d));
    CloseWindow(d);
  });
}

// Eight machines that each take 300 ms to answer, one of them not at all: probed one after
// another they would keep "Port Select" away for about 7 s; probed at once, each wait
// counts once (the silent one's 500 ms, then a row's two replies).
TEST_F(UiScenario, SlowAndSilentMachinesHoldUpPortSelectOnlyOnce) {
  // Two faults meet on machine 3: the "*" delay covers it as well, but it never replies.
  Launch({"--machines", "8", "--fault", "*:delay=300", "--fault", "3:no-reply"});
  // Taken after Launch, so the simulator's own start does not count towards the limit.
  const auto start = std::chrono::steady_clock::now();
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select", 15000));
    const auto took = std::chrono::steady_clock::now() - start;
    // With all probed at once the wait is about 500 + 2 * 300 = 1100 ms, so 3000 ms leaves room
    // for a slow PC and still fails the one-after-another case of about 7 s.
    EXPECT_LT(took, std::chrono::milliseconds(3000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    d.Do([&] {
      test::ListRows expected;
      // Machine 3 is left out, yet the others keep their own port numbers: machine 4 is USB003,
      // not USB002.
      for (int m : {1, 2, 4, 5, 6, 7, 8})
        expected.push_back({"USB00" + std::to_string(m - 1), "KIV-RTC-SIM-" + std::to_string(m),
                            "Simulated RTC " + std::to_string(m)});
      EXPECT_EQ(test::RowsOf(*test::VisibleWindow<PortSelectDialog>()->List()), expected);
      test::VisibleWindow<PortSelectDialog>()->reject();
    });
    ASSERT_TRUE(WaitForWindow(d));
    CloseWindow(d);
  });
}

TEST_F(UiScenario, NoMachineSaysSoAndRunsThePcClockOnly) {
  Launch({"--machines", "0"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    const std::string first = WaitForChange(d, PcClockField, "", "the PC time");
    // A second change shows that the clock ticks, not just that it was filled once. The result is
    // not needed, as WaitFor records a timeout itself.
    WaitForChange(d, PcClockField, first, "the next PC second");
    d.Do([&] {
      const auto& records = boxes_.Records();
      // Checked with ASSERT because the lines below index both records.
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].text, NoDeviceFoundText);
      EXPECT_EQ(records[0].caption, WarningCaption);
      // The first box comes with no owner, the second belongs to the main window, so their order
      // also shows which side of the window's creation each one falls on.
      EXPECT_TRUE(records[0].ownerName.isEmpty());
      EXPECT_EQ(records[1].text, PleaseConnectDeviceText);
      EXPECT_EQ(records[1].caption, QCoreApplication::applicationName());
      EXPECT_EQ(records[1].ownerName, "MainWindow");
      EXPECT_EQ(ControlText(*app_->Window(), DeviceClockField), "");
      // With no machine to read, neither of the machine's timers may run.
      EXPECT_FALSE(app_->Window()->Timers().IsRunning(DeviceAlignTimer));
      EXPECT_FALSE(app_->Window()->Timers().IsRunning(DeviceTickTimer));
      // The button stays usable here: starting without a machine does not disable it, unlike
      // losing one that was in use.
      EXPECT_TRUE(ControlEnabled(*app_->Window(), SyncTimeButton));
    });
    CloseWindow(d);
  });
}

TEST_F(UiScenario, ADeviceRootThatIsNoDirectoryIsNamed) {
  // Launch is not used, as its simulator would set this same variable to a real directory. The
  // scope has to begin before the app is made.
  const test::ScopedEnv root("KIV_RTC_SYSROOT", "/nonexistent/kiv-rtc-root");
  password_.emplace(ClockSetPasswordVariable, DefaultPassword);
  app_ = std::make_unique<TimeSyncApp>(boxes_);
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    CloseWindow(d);
  });
  const auto& records = boxes_.Records();
  // The box that names the bad root comes in addition to the two of a start without machines, and
  // before them.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].text.contains("/nonexistent/kiv-rtc-root"))
      << records[0].text.toStdString();
  EXPECT_EQ(records[0].caption, WarningCaption);
  EXPECT_EQ(records[1].text, NoDeviceFoundText);
  EXPECT_EQ(records[2].text, PleaseConnectDeviceText);
}

// The box stays open here: both clocks must go on meanwhile.
TEST_F(UiScenario, SyncTimeSetsTheMachineToThePcSecondWhileTheClocksGoOn) {
  Launch({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  // Held before the run, because a box decides as it is shown whether it closes by itself.
  boxes_.Hold(TimeSyncOkText);
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    // Do is right here although the box is held open: the click returns first and the box comes
    // later. If the handler showed the box itself, this step would not return until somebody
    // closed it.
    d.Do([&] { test::Click(*app_->Window(), SyncTimeButton); });
    ASSERT_TRUE(d.WaitFor([&] { return boxes_.IsOpen(TimeSyncOkText); }, "Time Sync OK"));
    std::string pc = Field(d, PcClockField);
    std::string machine = Field(d, DeviceClockField);
    // Two rounds, so that both fields are seen to change repeatedly while the box's nested loop is
    // the one delivering events.
    for (int second = 0; second < 2; ++second) {
      pc = WaitForChange(d, PcClockField, pc, "the PC clock behind the box");
      machine = WaitForChange(d, DeviceClockField, machine, "the machine's clock behind the box");
    }
    EXPECT_TRUE(d.Get([&] { return boxes_.IsOpen(TimeSyncOkText); }));
    d.Do([&] { boxes_.CloseBox(TimeSyncOkText); });
    // Set to the PC's second, it runs with the PC's clock.
    EXPECT_TRUE(d.WaitFor(
        [&] {
          // Both fields are read in one step on the GUI thread, so no tick can fall between the
          // two readings.
          return ControlText(*app_->Window(), DeviceClockField) ==
                 ControlText(*app_->Window(), PcClockField);
        },
        "the machine showing the PC's time"));
    CloseWindow(d);
  });
  ASSERT_EQ(boxes_.Texts(), QStringList{TimeSyncOkText});
  EXPECT_EQ(boxes_.Records()[0].ownerName, "MainWindow");
  const std::vector<test::TraceSet> sets = rig_.Sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].status, 0u);
  // The PC's next second, as it began.
  EXPECT_EQ(sets[0].setTo, LocalText(NearestSecond(sets[0].wallMicros)));
  // The signed distance to the nearest second, from -500000 to 499999 us. A set at 4998000 gives
  // 5498000 % 1000000 - 500000 = -2000, that is 2 ms early; one at 5002000 gives 2000. Without the
  // shift the early one would read as 998000.
  const std::int64_t phase = (sets[0].wallMicros + 500000) % 1000000 - 500000;
  EXPECT_LT(std::abs(phase), 10000) << phase << " us from the second's start";
}

// Twenty presses spread over the second: each gives one SetRTCDirect and its box within two
// seconds, and leaves the machine within 3 ms of the PC's clock (from the simulator's trace).
// The longest stall of the window's thread around the syncs and the times from press to box are
// printed.
TEST_F(UiScenario, TwentySyncsSetTheMachineToTheMillisecond) {
  Launch({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  constexpr int Presses = 20;
  std::vector<std::int64_t> boxDelays;
  std::int64_t longestStallUs = 0;
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    // A 1 ms timer on the window's thread: the gaps between its ticks are the stalls.
    QTimer* probe = d.Get([&] {
      auto* timer = new QTimer(app_->Window());
      timer->setTimerType(Qt::PreciseTimer);
      auto last = std::make_shared<std::int64_t>(0);
      QObject::connect(timer, &QTimer::timeout, [last, &longestStallUs] {
        const std::int64_t now = SteadyMicros();
        if (*last != 0) longestStallUs = std::max(longestStallUs, now - *last);
        *last = now;
      });
      timer->start(1);
      return timer;
    });
    for (int i = 0; i < Presses; ++i) {
      QThread::msleep(static_cast<unsigned long>(100 + (i * 53) % 1000));
      const std::int64_t pressedAt = d.Get([&] {
        test::Click(*app_->Window(), SyncTimeButton);
        return WallMicros();
      });
      ASSERT_TRUE(
          d.WaitFor([&] { return boxes_.Records().size() == static_cast<std::size_t>(i + 1); },
                    "the sync's box", 4000));
      boxDelays.push_back(WallMicros() - pressedAt);
    }
    d.Do([&] { probe->stop(); });
    // A reading after the last set.
    QThread::msleep(300);
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Texts(), QStringList(Presses, TimeSyncOkText));
  ASSERT_EQ(rig_.Sets().size(), static_cast<std::size_t>(Presses));
  for (std::size_t i = 0; i < boxDelays.size(); ++i)
    EXPECT_LT(boxDelays[i], 2'000'000) << "press " << i;  // polled: an upper bound
  std::vector<double> offsets = rig_.OffsetsAfterSets();
  ASSERT_EQ(offsets.size(), static_cast<std::size_t>(Presses));
  for (double& offset : offsets) offset = std::fabs(offset);
  std::sort(offsets.begin(), offsets.end());
  const double p99 = offsets[static_cast<std::size_t>(std::ceil(Presses * 0.99)) - 1];
  std::vector<std::int64_t> delays = boxDelays;
  ASSERT_EQ(delays.size(), static_cast<std::size_t>(Presses));
  std::sort(delays.begin(), delays.end());
  std::printf(
      "[ residual ] |offset| after %d syncs: median %.3f ms, p99 %.3f ms; longest stall "
      "of the window's thread %.1f ms; press to box median %.0f ms, longest %.0f ms\n",
      Presses, offsets[Presses / 2], p99, static_cast<double>(longestStallUs) / 1000.0,
      static_cast<double>(delays[delays.size() / 2]) / 1000.0,
      static_cast<double>(delays.back()) / 1000.0);
  EXPECT_LE(p99, 3.0);
}

// A machine that answers slowly leaves fewer than seven PC ticks in a second; each press still
// gives one SetRTCDirect within two seconds, sealed with the PC's next second, and its box as
// the machine's reply comes.
class SlowMachineScenario : public UiScenario, public ::testing::WithParamInterface<int> {};

TEST_P(SlowMachineScenario, EveryPressOfSyncTimeGivesOneSetAndItsBox) {
  // The delay is in milliseconds, while the trace and the limits below are in microseconds; hence
  // the factors 1000 and 500.
  const int delayMs = GetParam();
  Launch({"--machines", "1", "--fault", "1:delay=" + std::to_string(delayMs)});
  constexpr int Presses = 3;
  std::vector<std::int64_t> pressedAt;
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    for (int i = 0; i < Presses; ++i) {
      // Spread the presses over the second.
      QThread::msleep(static_cast<unsigned long>(137 * i));
      // Just one entry per press, so its size is also the number of boxes expected by now.
      pressedAt.push_back(d.Get([&] {
        test::Click(*app_->Window(), SyncTimeButton);
        return WallMicros();
      }));
      ASSERT_TRUE(d.WaitFor([&] { return boxes_.Records().size() == pressedAt.size(); },
                            "the sync's box", 4000));
      const std::int64_t boxAt = WallMicros();
      // The waiting is polled; what is measured is an upper bound. The box follows the set's
      // reply, which this machine holds back for its delay.
      EXPECT_LT(boxAt - pressedAt.back(), 2'000'000 + delayMs * 1000) << "press " << i;
    }
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Texts(), QStringList(Presses, TimeSyncOkText));
  const std::vector<test::TraceSet> sets = rig_.Sets();
  // The loop below pairs set i with press i, which holds only when there is exactly one set for
  // each press.
  ASSERT_EQ(sets.size(), static_cast<std::size_t>(Presses));
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].status, 0u) << i;
    // The next second, sent half a round trip early: the simulator delays only its replies,
    // so the request arrives that much before the second begins.
    EXPECT_EQ(sets[i].setTo, LocalText(NearestSecond(sets[i].wallMicros + delayMs * 500))) << i;
    // The set has to come after its own press and within 2 s of it, so a set left over from an
    // earlier press cannot pass for this one.
    EXPECT_GT(sets[i].wallMicros, pressedAt[i]) << i;
    EXPECT_LT(sets[i].wallMicros - pressedAt[i], 2'000'000) << i;
    // For information only: the place within the second, 900 ms for a request at 11.900 s.
    std::printf("[ phase    ] delay %d ms: SetRTCDirect at %lld ms into the PC's second\n", delayMs,
                static_cast<long long>(sets[i].wallMicros % 1000000 / 1000));
  }
}

// The suffix names the runs "200ms" and "400ms"; GoogleTest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Delays, SlowMachineScenario, ::testing::Values(200, 400),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// Fifty presses 10 ms apart, the box left open for a while: one SetRTCDirect and one box; the
// presses while the set waited, went out and its box was open were that set.
TEST_F(UiScenario, ABurstOfPressesIsOneSetAndOneBox) {
  Launch({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  boxes_.Hold(TimeSyncOkText);
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    for (int i = 0; i < 50; ++i) {
      d.Do([&] { test::Click(*app_->Window(), SyncTimeButton); });
      QThread::msleep(10);
    }
    ASSERT_TRUE(d.WaitFor([&] { return boxes_.IsOpen(TimeSyncOkText); }, "Time Sync OK"));
    // Past the point of the next second where a second request would go out.
    QThread::msleep(1500);
    EXPECT_EQ(boxes_.Records().size(), 1u);
    d.Do([&] { boxes_.CloseBox(TimeSyncOkText); });
    QThread::msleep(1500);
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Texts(), QStringList{TimeSyncOkText});
  EXPECT_EQ(rig_.Sets().size(), 1u);
}

// The zone changes (TZ here; glibc reads a changed /etc/localtime the same way) while the window
// runs: field 1023 follows within a tick, and a set planned before the change goes out with the
// new zone's time.
TEST_F(UiScenario, AZoneChangeIsFollowedAndASetPlannedBeforeItPlannedAgain) {
  test::ScopedEnv utc("TZ", "UTC0");
  tzset();
  Launch({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  const auto shown = [](std::int64_t shiftS) {
    const std::time_t t = static_cast<std::time_t>(WallMicros() / 1000000 + shiftS);
    std::tm utcTime{};
    gmtime_r(&t, &utcTime);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &utcTime);
    return std::string(text);
  };
  constexpr std::int64_t EastS = 90 * 60;
  std::int64_t followedUs = -1;
  bool plannedAtChange = false;
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    d.Do([&] { test::Click(*app_->Window(), SyncTimeButton); });
    ASSERT_TRUE(d.WaitFor([&] { return app_->Window()->Clocks().SetPending(); }, "a set planned"));
    const std::int64_t changedAt = d.Get([&] {
      plannedAtChange = app_->Window()->Clocks().SetPending();
      setenv("TZ", "XST-1:30", 1);
      return SteadyMicros();
    });
    ASSERT_TRUE(d.WaitFor(
        [&] {
          const std::string now = ControlText(*app_->Window(), PcClockField).toStdString();
          return now == shown(EastS) || now == shown(EastS - 1);
        },
        "the new zone's time in field 1023", 2000));
    followedUs = SteadyMicros() - changedAt;
    ASSERT_TRUE(d.WaitFor([&] { return boxes_.Records().size() == 1; }, "the set's box"));
    d.Do([&] { setenv("TZ", "UTC0", 1); });
    CloseWindow(d);
  });
  tzset();
  EXPECT_TRUE(plannedAtChange);
  EXPECT_LT(followedUs, 150000) << "within a tick";
  EXPECT_EQ(boxes_.Texts(), QStringList{TimeSyncOkText});
  const std::vector<test::TraceSet> sets = rig_.Sets();
  ASSERT_EQ(sets.size(), 1u);
  const std::time_t east =
      static_cast<std::time_t>(NearestSecond(sets[0].wallMicros) / 1000000 + EastS);
  std::tm eastTime{};
  gmtime_r(&east, &eastTime);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &eastTime);
  EXPECT_EQ(sets[0].setTo, expected);
}

TEST_F(UiScenario, AWrongPasswordGivesTimeSyncError) {
  // The tool accepts this password as usable and sends it, so the refusal has to come from the
  // machine.
  Launch({"--machines", "1"}, "not-the-password");
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    d.Do([&] { test::Click(*app_->Window(), SyncTimeButton); });
    EXPECT_TRUE(d.WaitFor([&] { return !boxes_.Records().empty(); }, "the sync's box"));
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Texts(), QStringList{TimeSyncErrorText});
  const std::vector<test::TraceSet> sets = rig_.Sets();
  // The request did reach the machine once. It answered with a status other than 0 and left its
  // clock alone, which is why setTo is empty.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_NE(sets[0].status, 0u);
  EXPECT_TRUE(sets[0].setTo.empty());
}

TEST_F(UiScenario, ARefusedPasswordIsSaidAtStartAndDisablesSyncing) {
  // Here the tool itself turns the password down at the start, before a button is pressed, unlike
  // the wrong password above that only the machine can refuse.
  Launch({"--machines", "1"}, std::string(21, 'x'));
  RunWindow([&](UiDriver& d) { ExpectSyncingDisabledWhileTheClocksRun(d); });
  // One box with both texts on two lines, not two boxes.
  ASSERT_EQ(boxes_.Texts(),
            QStringList{QStringLiteral("%1\n%2").arg(PasswordRefusedText, SyncDisabledText)});
  EXPECT_EQ(boxes_.Records()[0].ownerName, "MainWindow");
}

// The user's own file holds a password but cannot be used: the start-up box says why, and
// the shipped default is not taken in its place.
TEST_F(UiScenario, ASettingsFileThatCannotBeUsedIsSaidAtStartAndDisablesSyncing) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("kivRtcUtil")));
  const QString path = config.filePath(QStringLiteral("kivRtcUtil/kivRtcUtil.conf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("[General]\nClockSetPassword=mySecret\n\x01\x02\0\xff", 38));
  // Closed before the app starts, so that everything written is in the file when the tool reads
  // it.
  file.close();
  // Points the tool at the temporary directory in place of the user's own settings, and has to be
  // set before Launch makes the app.
  const test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toStdString());
  // The variable must be unset for this: with a password in it, the file would not count.
  Launch({"--machines", "1"}, std::nullopt);
  RunWindow([&](UiDriver& d) { ExpectSyncingDisabledWhileTheClocksRun(d); });
  ASSERT_EQ(boxes_.Texts(),
            QStringList{QStringLiteral("The settings file %1 cannot be used: it is not a text "
                                       "file (it holds control characters).\n%2")
                            .arg(path, SyncDisabledText)});
  EXPECT_EQ(boxes_.Records()[0].ownerName, "MainWindow");
  // Nothing was sent to the clock, neither with the password from the file nor with the default.
  EXPECT_EQ(rig_.CountOf("SetRTCDirect"), 0);
}

TEST_F(UiScenario, AClockFaultIsShownAndDisablesBothButtons) {
  Launch({"--machines", "1", "--fault", "1:weekday-255"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    // The fault's text takes the place of the time in the same field, so the first change away
    // from empty must already be the error.
    EXPECT_EQ(WaitForChange(d, DeviceClockField, "", "the fault"), RtcTimerErrorText);
    d.Do([&] {
      const MainWindow& w = *app_->Window();
      EXPECT_FALSE(ControlEnabled(w, SyncTimeButton));
      EXPECT_FALSE(ControlEnabled(w, ResetRtcButton));
      // The machine is still in use, so only the two buttons go; the fields stay enabled, unlike
      // when the machine is lost.
      for (int id : {FwTimeLabel, DeviceClockField, SpareField, PcClockField})
        EXPECT_TRUE(ControlEnabled(w, id)) << id;
    });
    CloseWindow(d);
  });
  EXPECT_TRUE(boxes_.Records().empty());
}

TEST_F(UiScenario, AnUnplugEmptiesTheMachineFieldsAndDisablesSixControls) {
  // Counted in requests, not seconds, so that a slow start cannot move the unplug before the
  // ticking: one GetDevID, then at most 52 ReadRTC while aligning (a second of 20 ms polls).
  Launch({"--machines", "1", "--fault", "1:unplug-after-requests=60"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    // The disabled field is the sign of the loss. The step below then checks the rest of the state
    // in one go on the GUI thread.
    ASSERT_TRUE(d.WaitFor([&] { return !ControlEnabled(*app_->Window(), DeviceClockField); },
                          "the loss of the machine"));
    d.Do([&] {
      const MainWindow& w = *app_->Window();
      EXPECT_EQ(ControlText(w, DeviceClockField), "");
      EXPECT_EQ(ControlText(w, SpareField), "");
      for (int id : test::MachineControls) EXPECT_FALSE(ControlEnabled(w, id)) << id;
      EXPECT_TRUE(ControlEnabled(w, PcClockField));
      // The state after a loss: no port, shown as -1, and an ID text that is empty again.
      EXPECT_EQ(app_->Connection().CurrentPort(), -1);
      EXPECT_STREQ(app_->Connection().DeviceIdText(), "");
    });
    const std::string pc = Field(d, PcClockField);
    // The PC's clock does not depend on the machine, so it must go on ticking.
    WaitForChange(d, PcClockField, pc, "the PC clock after the loss");
    CloseWindow(d);
  });
  EXPECT_TRUE(boxes_.Records().empty());
}

constexpr std::int64_t Second = 1000000;

TEST_F(UiScenario, AMachinePluggedInLaterIsConnectedWithinASecondAndItsClockShows) {
  Launch({"--fault", "1:plug-after-seconds=1.5"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    EXPECT_EQ(Field(d, DeviceClockField), "");
    ASSERT_TRUE(d.WaitFor([&] { return app_->Connection().CurrentPort() >= 0; },
                          "the machine plugged in", 6000));
    // Read after the polling has seen the port, so it is a little late; the time measured is an
    // upper bound.
    const std::int64_t connected = WallMicros();
    const std::vector<std::int64_t> plugged = rig_.EventTimes("plugged");
    ASSERT_EQ(plugged.size(), 1u);
    // Both are wall times in microseconds: plugged at 10.2 s and seen at 10.9 s is 700000, which
    // passes.
    EXPECT_LT(connected - plugged[0], Second);
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    d.Do([&] {
      for (int id : test::MachineControls) EXPECT_TRUE(ControlEnabled(*app_->Window(), id)) << id;
    });
    CloseWindow(d);
  });
  // Both boxes come from the start without a machine; taking one up later shows none. The extra
  // parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(boxes_.Texts(), (QStringList{NoDeviceFoundText, PleaseConnectDeviceText}));
}

TEST_F(UiScenario, AnUnpluggedMachineThatComesBackIsTakenUpAgain) {
  // The loss counted in requests, as in the unplug scenario; back half a second later.
  Launch({"--fault", "1:unplug-after-requests=60", "--fault", "1:replug-after-seconds=0.5"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    ASSERT_TRUE(d.WaitFor([&] { return !ControlEnabled(*app_->Window(), DeviceClockField); },
                          "the loss of the machine"));
    // Enabled and filled are asked for together, because the loss has just disabled and emptied
    // this field. Either one alone would not show that the machine is being read again.
    ASSERT_TRUE(d.WaitFor(
        [&] {
          return ControlEnabled(*app_->Window(), DeviceClockField) &&
                 !ControlText(*app_->Window(), DeviceClockField).isEmpty();
        },
        "the machine's time again", 5000));
    d.Do([&] {
      // The five other machine controls; the sixth, the clock field, was covered by the wait
      // above.
      for (int id : {SyncTimeButton, ResetRtcButton, FwTimeLabel, DiffTimeLabel, SpareField})
        EXPECT_TRUE(ControlEnabled(*app_->Window(), id)) << id;
      EXPECT_EQ(app_->Connection().CurrentPort(), 0);
      EXPECT_STRNE(app_->Connection().DeviceIdText(), "");
    });
    CloseWindow(d);
  });
  EXPECT_TRUE(boxes_.Records().empty()) << boxes_.Texts().join('|').toStdString();
}

TEST_F(UiScenario, TwoMachinesPluggedInLaterAreOfferedInPortSelect) {
  // "*" plugs both in after the same second, so the tool starts with none and then has two to
  // choose from.
  Launch({"--machines", "2", "--fault", "*:plug-after-seconds=1"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select", 6000));
    d.Do([&] {
      PortSelectDialog& dialog = *test::VisibleWindow<PortSelectDialog>();
      EXPECT_EQ(test::RowsOf(*dialog.List()), test::TwoSimulatedMachineRows);
      dialog.List()->selectRow(1);
    });
    d.Post([] { test::Click(*test::VisibleWindow<PortSelectDialog>(), PortSelectButton); });
    EXPECT_TRUE(d.WaitFor([&] { return !ControlText(*app_->Window(), DeviceClockField).isEmpty(); },
                          "the second machine's time"));
    EXPECT_EQ(d.Get([&] { return app_->Connection().CurrentPort(); }), 1);
    CloseWindow(d);
  });
  EXPECT_EQ(boxes_.Texts(), (QStringList{NoDeviceFoundText, PleaseConnectDeviceText}));
}

// Escape closes the dialog as the user's "no"; only a third machine brings it back.
TEST_F(UiScenario, ACancelledPortSelectComesBackOnlyWhenTheMachinesChange) {
  // Machines 1 and 2 come together and 3 about five seconds later. That gap is the time in which
  // the cancelled dialog must stay away.
  Launch({"--machines", "3", "--fault", "1:plug-after-seconds=1", "--fault",
          "2:plug-after-seconds=1", "--fault", "3:plug-after-seconds=6"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select", 6000));
    d.Do([&] {
      EXPECT_EQ(test::RowsOf(*test::VisibleWindow<PortSelectDialog>()->List()),
                test::TwoSimulatedMachineRows);
    });
    d.Post([] {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers at once and does not take the event over, so one on the stack will do.
      // The step is posted, so the script does not wait on the dialog's closing.
      QApplication::sendEvent(test::VisibleWindow<PortSelectDialog>(), &escape);
    });
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() == nullptr; },
                          "Port Select closed"));
    // Until the third machine comes (seconds later), the dialog must not show again.
    bool askedAgain = false;
    // Ends at whichever comes first: the dialog showing again, or the third "plugged" line, the
    // first two being those of machines 1 and 2.
    d.WaitFor(
        [&] {
          // Kept once true, so the result survives whatever the dialog does after that.
          askedAgain = askedAgain || test::VisibleWindow<PortSelectDialog>() != nullptr;
          return askedAgain || rig_.EventTimes("plugged").size() == 3;
        },
        "the third machine plugged in", 9000);
    EXPECT_FALSE(askedAgain) << "a cancelled Port Select came back for the same machines";
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "Port Select for three machines", 6000));
    d.Do([&] {
      EXPECT_EQ(test::VisibleWindow<PortSelectDialog>()->List()->rowCount(), 3);
      // While the dialog is open the connection reports this marker, not a port index.
      EXPECT_EQ(app_->Connection().CurrentPort(), PortSelectOpen);
    });
    d.Post([] { test::Click(*test::VisibleWindow<PortSelectDialog>(), IdCancel); });
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() == nullptr; },
                          "Port Select closed again"));
    CloseWindow(d);
  });
  // Neither cancelling leads to a further box.
  EXPECT_EQ(boxes_.Texts(), (QStringList{NoDeviceFoundText, PleaseConnectDeviceText}));
}

TEST_F(UiScenario, AMachinePluggedInWhileOneIsInUseChangesNothing) {
  Launch({"--machines", "2", "--fault", "2:plug-after-seconds=0.5"});
  RunWindow([&](UiDriver& d) {
    ASSERT_TRUE(WaitForWindow(d));
    ASSERT_FALSE(WaitForChange(d, DeviceClockField, "", "the machine's time").empty());
    // The trace tells when the second machine appeared, as the window itself must show no sign of
    // it. Only machine 2 is plugged in during the run, so one line is enough.
    ASSERT_TRUE(d.WaitFor([&] { return !rig_.EventTimes("plugged").empty(); },
                          "the second machine plugged in", 5000));
    // Longer than a notice takes to be acted on.
    const std::string shown = Field(d, DeviceClockField);
    WaitForChange(d, DeviceClockField, shown, "a later second");
    EXPECT_EQ(test::VisibleWindow<PortSelectDialog>(), nullptr);
    // Port 0, the first machine, is still the one in use.
    EXPECT_EQ(d.Get([&] { return app_->Connection().CurrentPort(); }), 0);
    // What a second start asks for: the minimised window comes back.
    d.Do([&] { app_->Window()->showMinimized(); });
    // Confirms that the window really is minimised; otherwise the check after RaiseWindow would
    // prove nothing.
    ASSERT_TRUE(d.Get([&] { return app_->Window()->isMinimized(); }));
    d.Do([&] { app_->RaiseWindow(); });
    EXPECT_TRUE(
        d.Get([&] { return app_->Window()->isVisible() && !app_->Window()->isMinimized(); }));
    CloseWindow(d);
  });
  EXPECT_EQ(rig_.CountOf("GetDevID"), 1);  // the start's probe of the first machine only
  EXPECT_TRUE(boxes_.Records().empty());
}

// Forwards to the real port layer and notes each close with the link lock's state.
class ClosingRecorder final : public PortOperations {
 public:
  // Keeps a reference only, so the port layer must outlive the recorder.
  explicit ClosingRecorder(PortLayer& inner) : inner_(inner) {}
  std::int32_t EnumeratePorts() override { return inner_.EnumeratePorts(); }
  const PortEntry* GetPortEntry(std::int32_t index) const override {
    return inner_.GetPortEntry(index);
  }
  int OpenPort(int index, std::string_view name) override { return inner_.OpenPort(index, name); }
  std::uint32_t DrainPort(int index) override { return inner_.DrainPort(index); }
  void ClosePort(int index) override {
    // The lock is looked at before the close is passed on, so the record tells whether it still
    // existed at that moment. Closes are left out until link is set.
    if (link != nullptr) closings.push_back({index, link->Lock().Exists()});
    inner_.ClosePort(index);
  }
  int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) override {
    return inner_.WritePort(index, buffer, count);
  }
  void SetReadTimeout(std::uint32_t milliseconds) override { inner_.SetReadTimeout(milliseconds); }
  int ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) override {
    return inner_.ReadPort(index, buffer, count);
  }

  struct Closing {
    int port;
    bool lockExisted;
  };
  const Link* link = nullptr;  // set when the window closes
  std::vector<Closing> closings;

 private:
  PortLayer& inner_;
};

TEST_F(UiScenario, ClosingTheWindowClosesThePortThenTheLinkLock) {
  std::string error;
  ASSERT_TRUE(rig_.Start({"--machines", "1"}, error)) << error;
  // Made after the rig has started, because the sysroot is read from the environment here.
  PortLayer layer = MakeLinuxPortLayer(Sysroot::FromEnvironment());
  ClosingRecorder ports(layer);
  // A local app in place of app_, since this one takes the recorder and its password directly. The
  // layer and the recorder are declared before it and so outlive it.
  TimeSyncApp app(boxes_, ports, ClockSetPassword(DefaultPassword));
  layer.SetWriteTimeoutNotifier(&app);
  UiDriver::Run([&] { app.InitInstance(); },
                [&](UiDriver& d) {
                  ASSERT_TRUE(test::WaitForWindow(d, app));
                  ASSERT_TRUE(d.WaitFor(
                      [&] { return !ControlText(*app.Window(), DeviceClockField).isEmpty(); },
                      "the machine's time"));
                  d.Do([&] {
                    // The port has to be open at this point, or the -1 checked at the end would
                    // say nothing.
                    EXPECT_GE(layer.Table().entries[0].handle, 0);
                    // Set just before the close and in the same step, so that only closings from
                    // here on are recorded, not those of the start.
                    ports.link = &app.GetLink();
                    app.Window()->close();
                  });
                });
  // Exactly one close: a second one for the same port would show up here.
  ASSERT_EQ(ports.closings.size(), 1u);
  EXPECT_EQ(ports.closings[0].port, 0);
  EXPECT_TRUE(ports.closings[0].lockExisted);
  // The lock was there when the port closed and is gone now, while the app still exists. Together
  // the two checks prove the order, port first and lock after it.
  EXPECT_FALSE(app.GetLink().Lock().Exists());
  EXPECT_EQ(layer.Table().entries[0].handle, -1);
}

}  // namespace
}  // namespace kiv
