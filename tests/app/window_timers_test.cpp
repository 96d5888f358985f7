/*
 * Drives QtWindowTimers through a live Qt event loop and counts the ticks that reach its sink.
 * Each test gives LambdaSink a lambda that records ticks in the test's own locals, starts timers
 * with SetTimer, then lets Qt process events until a condition holds or a time limit passes.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/control_ids.h"
#include "app/qt/qt_window_timers.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

class LambdaSink final : public TimerSink {
 public:
  std::function<void(int)> onTick;
  bool OnTimer(int timerId) override {
    if (onTick) onTick(timerId);
    return true;
  }
};

// The property the Qt timer lacks: a handler that waits in a modal box does not hold back
// its own timer's next ticks.
TEST(QtWindowTimersTest, ATimerTicksOnWhileItsOwnTickWaitsInAModalBox) {
  LambdaSink sink;
  QtWindowTimers timers(sink);
  int outerTicks = 0;
  int nestedTicks = 0;
  int otherTimerTicks = 0;
  bool inBox = false;
  bool boxClosed = false;
  QMessageBox* open = nullptr;
  sink.onTick = [&](int id) {
    if (id == DeviceTickTimer) {
      if (inBox) ++otherTimerTicks;
      return;
    }
    if (inBox) {
      // Only PcTickTimer gets this far, and the box is on the stack of its outer tick, still
      // inside exec. Testing for exactly 5 closes it once; later ticks only count.
      if (++nestedTicks == 5) open->accept();
      return;
    }
    if (++outerTicks > 1) return;
    QMessageBox box(QMessageBox::NoIcon, {}, QStringLiteral("Time Sync OK"), QMessageBox::Ok);
    open = &box;
    inBox = true;
    // Without nested ticks nothing else would close it.
    QTimer::singleShot(2000, &box, &QDialog::accept);
    // exec runs its own event loop, so this tick returns only when the box closes. If ticks were
    // held back, the 2 s fallback would end it with nestedTicks below 5: a failure, not a hang.
    box.exec();
    inBox = false;
    boxClosed = true;
  };
  timers.SetTimer(PcTickTimer, 10);
  timers.SetTimer(DeviceTickTimer, 10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxClosed; }, 5000));
  timers.KillAll();
  EXPECT_GE(nestedTicks, 5);
  EXPECT_GE(otherTimerTicks, 2);
}

TEST(QtWindowTimersTest, ABusyThreadGetsOneTickNotABacklog) {
  LambdaSink sink;
  QtWindowTimers timers(sink);
  std::vector<Clock::time_point> ticks;
  Clock::time_point busyEnd{};
  sink.onTick = [&](int) {
    ticks.push_back(Clock::now());
    if (ticks.size() == 1) {
      // An exchange that blocks the thread for twenty periods.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      busyEnd = Clock::now();
    }
  };
  timers.SetTimer(PcTickTimer, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= 6; }, 5000));
  timers.KillAll();
  int soonAfter = 0;
  // Twenty 10 ms periods pass during the 200 ms sleep. A backlog would arrive as a burst right
  // after busyEnd, within 5 ms, half a period.
  for (const auto& t : ticks)
    if (t >= busyEnd && t < busyEnd + std::chrono::milliseconds(5)) ++soonAfter;
  EXPECT_LE(soonAfter, 1);
  EXPECT_LT(ticks[1] - busyEnd, std::chrono::milliseconds(50));
}

// A tick already posted when the timer is stopped or restarted is never delivered.
TEST(QtWindowTimersTest, StoppingOrRestartingDropsAWaitingTick) {
  for (const bool restart : {false, true}) {
    LambdaSink sink;
    QtWindowTimers timers(sink);
    int delivered = 0;
    sink.onTick = [&](int) { ++delivered; };
    bool caught = false;
    // Whether one pass leaves the tick posted but undelivered depends on timing, so up to 50
    // attempts are made, each from a stopped timer and a zero count.
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
      delivered = 0;
      timers.SetTimer(DeviceAlignTimer, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      // One pass: the timeout posts its tick; the tick waits for the next pass.
      QCoreApplication::processEvents();
      caught = timers.TickWaiting(DeviceAlignTimer) && delivered == 0;
      if (!caught) timers.KillTimer(DeviceAlignTimer);
    }
    ASSERT_TRUE(caught) << restart;
    // The new 10 s period cannot end within the 30 ms wait below, so a delivery there would be the
    // old tick.
    if (restart)
      timers.SetTimer(DeviceAlignTimer, 10000);
    else
      timers.KillTimer(DeviceAlignTimer);
    EXPECT_FALSE(timers.TickWaiting(DeviceAlignTimer));
    QTest::qWait(30);
    EXPECT_EQ(delivered, 0) << restart;
    EXPECT_EQ(timers.IsRunning(DeviceAlignTimer), restart);
  }
}

TEST(QtWindowTimersTest, SetTimerRestartsWithTheNewPeriod) {
  LambdaSink sink;
  QtWindowTimers timers(sink);
  int delivered = 0;
  sink.onTick = [&](int id) {
    EXPECT_EQ(id, PcAlignTimer);
    ++delivered;
  };
  timers.SetTimer(PcAlignTimer, 60000);
  // The 60 s period outlasts the 2 s wait, so three ticks can come only from this one.
  timers.SetTimer(PcAlignTimer, 5);
  EXPECT_EQ(timers.Interval(PcAlignTimer), 5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return delivered >= 3; }, 2000));
  timers.KillTimer(PcAlignTimer);
  const int atKill = delivered;
  QTest::qWait(30);
  EXPECT_EQ(delivered, atKill);
  EXPECT_FALSE(timers.IsRunning(PcAlignTimer));
}

}  // namespace
}  // namespace kiv
