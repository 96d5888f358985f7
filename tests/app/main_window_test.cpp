// The main window as the tool runs it, with a fake machine behind the port layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <functional>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/about_box.h"
#include "app/qt/time_sync_app.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/ui_driver.h"
#include "tests/app/support/window_probe.h"

namespace kiv {
namespace {

using test::ControlText;
using test::FindControl;
using test::UiDriver;

// One port close as the onClose hook saw it: the port, and whether the link lock still existed at
// that moment.
struct Closing {
  int port;
  bool lockExisted;
};

// The tool over one fake machine, as it starts for the user.
struct OneMachine {
  test::FakeMachinePorts ports{std::vector<test::FakeMachine>{test::FakeMachine{}}};
  test::RecordingBoxes boxes;
  TimeSyncApp app{boxes, ports, ClockSetPassword("8065ztbn")};

  // Runs the tool and, once its window shows, script.
  void Run(const std::function<void(UiDriver&)>& script) {
    UiDriver::Run([&] { app.InitInstance(); },
                  [&](UiDriver& d) {
                    ASSERT_TRUE(test::WaitForWindow(d, app));
                    script(d);
                  });
  }
};

TEST(MainWindowTest, Template102AndItsMenu) {
  OneMachine r;
  TimeSyncApp& app = r.app;
  r.Run([&](UiDriver& d) {
    d.Do([&] {
      MainWindow& w = *app.Window();
      EXPECT_EQ(w.windowTitle(), "KIV Time Sync Tool V1.01-01");
      EXPECT_EQ(w.size(), QSize(478, 162));
      EXPECT_FALSE(w.windowIcon().isNull());
      EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
      EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
      struct Expected {
        int id;
        const char* text;
        bool shown;
        QRect geometry;
      };
      const Expected controls[] = {
          {SyncTimeButton, "Sync Time", true, {306, 45, 120, 31}},
          {ResetRtcButton, "Reset RTC", false, {306, 86, 120, 31}},
          {PcTimeLabel, "PC Time :", true, {32, 52, 80, 19}},
          {FwTimeLabel, "FW Time :", true, {32, 93, 80, 19}},
          {DeviceClockField, "", true, {126, 93, 172, 29}},
          {DiffTimeLabel, "Diff Time :", false, {322, 93, 80, 19}},
          {SpareField, "", true, {264, 90, 172, 29}},
      };
      for (const Expected& c : controls) {
        QWidget* control = FindControl(w, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(ControlText(w, c.id), c.text) << c.id;
        EXPECT_EQ(control->isVisible(), c.shown) << c.id;
        EXPECT_TRUE(control->isEnabled()) << c.id;
        EXPECT_EQ(control->geometry(), c.geometry) << c.id;
      }
      auto* group = qobject_cast<QGroupBox*>(FindControl(w, TimerGroup));
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(group->title(), " Timer ");
      EXPECT_EQ(qobject_cast<QLabel*>(FindControl(w, PcTimeLabel))->alignment() & Qt::AlignRight,
                Qt::AlignRight);
      EXPECT_EQ(QApplication::focusWidget(), FindControl(w, SyncTimeButton));
      EXPECT_EQ(FindControl(w, SyncTimeButton)->nextInFocusChain(), FindControl(w, ResetRtcButton));
      // The stand-in for the system menu: a separator, then the About entry with command 16.
      const QList<QAction*> entries = w.SystemMenu().actions();
      ASSERT_EQ(entries.size(), 2);
      EXPECT_TRUE(entries[0]->isSeparator());
      EXPECT_EQ(entries[1]->text(), "&About kivRtcUtil...");
      EXPECT_EQ(entries[1]->data().toUInt(), AboutCommand);
    });
    // Every text put into a control is announced as it is shown.
    QStringList shown;
    d.Do([&] {
      QObject::connect(app.Window(), &MainWindow::TextShown, app.Window(),
                       [&](int id, const QString& text) {
                         if (id == PcClockField) shown.append(text);
                       });
    });
    EXPECT_TRUE(d.WaitFor([&] { return shown.size() >= 2; }, "two PC seconds shown"));
    d.Do([&] { EXPECT_EQ(shown.last(), ControlText(*app.Window(), PcClockField)); });
    // The About entry, and every command whose low 4 bits are ignored to give 16.
    for (const unsigned command : {16u, 17u, 31u}) {
      d.Post([&] {
        if (command == AboutCommand)
          app.Window()->SystemMenu().actions()[1]->trigger();
        else
          app.Window()->OnSysCommand(command);
      });
      ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<AboutBox>() != nullptr; }, "About"))
          << command;
      d.Do([] { test::Click(*test::VisibleWindow<AboutBox>(), IdOk); });
      ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<AboutBox>() == nullptr; }, "closed"));
    }
    for (const unsigned command : {15u, 32u, 0xF060u}) {
      d.Do([&] { app.Window()->OnSysCommand(command); });
      EXPECT_EQ(d.Get([] { return test::VisibleWindow<AboutBox>(); }), nullptr) << command;
    }
    d.Do([&] { app.Window()->close(); });
  });
  EXPECT_TRUE(r.boxes.Records().empty()) << r.boxes.Texts().join('|').toStdString();
}

// A fault or the loss disables "Sync Time" while it has the focus, and no other control takes
// the keys: Esc, as the window system delivers it, still closes the window.
TEST(MainWindowTest, EscapeClosesTheWindowAfterItsFocusedButtonIsDisabled) {
  OneMachine r;
  TimeSyncApp& app = r.app;
  r.Run([&](UiDriver& d) {
    d.Do([&] {
      app.Window()->activateWindow();
      EXPECT_EQ(QApplication::focusWidget(), FindControl(*app.Window(), SyncTimeButton));
      for (const int id : {SyncTimeButton, ResetRtcButton}) app.Window()->DisableControl(id);
    });
    d.Post([&] { QTest::keyClick(app.Window()->windowHandle(), Qt::Key_Escape); });
    EXPECT_TRUE(d.WaitFor([&] { return app.Window() == nullptr; }, "the window closed"));
  });
}

// The port in use is closed before the link lock; with none in use only the lock.
TEST(MainWindowTest, ClosingClosesThePortThenTheLinkLock) {
  struct Case {
    const char* name;
    std::vector<test::FakeMachine> machines;
    std::vector<int> closedAtEnd;
  };
  const Case cases[] = {
      {"one machine", {test::FakeMachine{}}, {0}},
      {"no machine", {}, {}},
  };
  for (const Case& c : cases) {
    test::FakeMachinePorts ports(c.machines);
    test::RecordingBoxes boxes;
    TimeSyncApp app(boxes, ports, ClockSetPassword("8065ztbn"));
    std::vector<Closing> closings;
    bool windowGone = false;
    UiDriver::Run([&] { app.InitInstance(); },
                  [&](UiDriver& d) {
                    ASSERT_TRUE(test::WaitForWindow(d, app));
                    d.Do([&] {
                      // Hooked up just before the close, so ports closed earlier, during start-up,
                      // are not recorded.
                      ports.onClose = [&](int port) {
                        closings.push_back({port, app.GetLink().Lock().Exists()});
                        // A null window here means that the window was already gone when the port
                        // was closed.
                        windowGone = app.Window() == nullptr;
                      };
                      app.Window()->close();
                    });
                  });
    std::vector<int> closed;
    for (const Closing& closing : closings) {
      closed.push_back(closing.port);
      EXPECT_TRUE(closing.lockExisted) << c.name;
    }
    EXPECT_EQ(closed, c.closedAtEnd) << c.name;
    // With no machine no port is closed, the hook never runs and windowGone keeps its initial
    // false, so it says nothing in that case.
    if (!closings.empty()) {
      EXPECT_TRUE(windowGone) << c.name;
    }
    // The lock existed at each recorded close and is gone now, which together prove that it was
    // closed after the port.
    EXPECT_FALSE(app.GetLink().Lock().Exists()) << c.name;
    EXPECT_EQ(ports.OpenCount(), 0) << c.name;
  }
}

// The write-timeout notice opens inside an exchange, with the link lock held. Its loop runs
// the timers: the PC clock goes on, the machine's timers skip their exchanges, and the
// machine is not taken for lost.
TEST(MainWindowTest, TheWriteTimeoutNoticeHoldsBackOnlyTheMachineTimers) {
  test::FakeMachinePorts ports({test::FakeMachine{}});
  test::RecordingBoxes boxes;
  // Keeps the notice open until CloseBox below, so that the checks can run while the exchange is
  // still waiting on it.
  boxes.Hold(WriteTimeoutText);
  TimeSyncApp app(boxes, ports, ClockSetPassword("8065ztbn"));
  UiDriver::Run(
      [&] { app.InitInstance(); },
      [&](UiDriver& d) {
        ASSERT_TRUE(test::WaitForWindow(d, app));
        // The machine's clock stands still here, so its alignment polls every 20 ms.
        d.Do([&] { ports.duringWrite = [&] { app.NotifyWriteTimeout(); }; });
        ASSERT_TRUE(d.WaitFor([&] { return boxes.IsOpen(WriteTimeoutText); }, "the notice"));
        // The count is taken with the notice already open. Finding it unchanged later shows that
        // no timer started an exchange in between.
        const std::size_t commands = d.Get([&] { return ports.Commands().size(); });
        const QString pc = d.Get([&] { return ControlText(*app.Window(), PcClockField); });
        // The PC clock text changes with the second, so this wait usually leaves room for many 20
        // ms polls. If they were not held back, they would raise the command count checked next.
        EXPECT_TRUE(d.WaitFor([&] { return ControlText(*app.Window(), PcClockField) != pc; },
                              "the PC clock behind the notice"));
        d.Do([&] {
          EXPECT_TRUE(app.GetLink().ExchangeInProgress());
          EXPECT_EQ(ports.Commands().size(), commands);
          // Port 0 still being current and the device clock field still enabled are the signs that
          // the machine was not taken for lost.
          EXPECT_EQ(app.Connection().CurrentPort(), 0);
          EXPECT_TRUE(test::ControlEnabled(*app.Window(), DeviceClockField));
          boxes.CloseBox(WriteTimeoutText);
        });
        // Once the notice is closed, the held back exchanges must resume: at least three further
        // commands are waited for, so finishing the interrupted one is not enough.
        EXPECT_TRUE(d.WaitFor([&] { return ports.Commands().size() > commands + 2; },
                              "the alignment going on"));
        d.Do([&] { app.Window()->close(); });
      });
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_TRUE(boxes.Records()[0].ownerName.isEmpty());
  // isNull() is stricter than isEmpty(): the notice must be given no caption at all, and an empty
  // string would fail here.
  EXPECT_TRUE(boxes.Records()[0].caption.isNull());
}

// A set's box opens straight after its exchange, in the real event loop: the machine's
// re-aligned ticks read only from their timer, inside the box's loop.
TEST(MainWindowTest, ASetsBoxFollowsItsExchangeAtOnce) {
  struct Case {
    const char* name;
    int button;
    const char* box;
  };
  const Case cases[] = {
      {"Sync Time", SyncTimeButton, TimeSyncOkText},
      {"Reset RTC", ResetRtcButton, ResetRtcOkText},
  };
  for (const Case& c : cases) {
    test::FakeMachinePorts ports({test::FakeMachine{}});
    test::RecordingBoxes boxes;
    TimeSyncApp app(boxes, ports, ClockSetPassword("8065ztbn"));
    std::vector<int> commandsAtBox;
    // Copies the command list at the moment the box opens. Its last entry then tells what was sent
    // immediately before the box.
    boxes.onShow = [&](const QString&) { commandsAtBox = ports.Commands(); };
    UiDriver::Run(
        [&] { app.InitInstance(); },
        [&](UiDriver& d) {
          ASSERT_TRUE(test::WaitForWindow(d, app));
          ASSERT_TRUE(d.WaitFor([&] { return app.Window()->Clocks().FirstDeviceClockTaken(); },
                                "the machine's first reading"));
          // The fake clock does not advance by itself, so the second is stepped by hand. The
          // alignment needs to see a change of second before it can start the tick timer waited
          // for below.
          d.Do([&] { ++ports.machines[0].clock.second; });
          ASSERT_TRUE(d.WaitFor([&] { return app.Window()->Timers().IsRunning(DeviceTickTimer); },
                                "the machine's ticks"));
          // Reset RTC is a hidden button in this window, yet its click must be handled like that
          // of Sync Time.
          d.Do([&] { test::Click(*app.Window(), c.button); });
          ASSERT_TRUE(d.WaitFor([&] { return !boxes.Records().empty(); }, c.box));
          // The reading after the set shows the machine's new time: the PC's date, or the
          // reset record.
          EXPECT_TRUE(d.WaitFor(
              [&] {
                const QString machine = ControlText(*app.Window(), DeviceClockField);
                // A reset has one fixed result and is compared whole. After a sync just the first
                // ten characters, the date, are compared, because the PC clock runs on while the
                // fake one stands still.
                return c.button == ResetRtcButton
                           ? machine == "2001/01/01 00:00:00"
                           : machine.left(10) == ControlText(*app.Window(), PcClockField).left(10);
              },
              "the machine's new time"))
              << c.name;
          d.Do([&] { app.Window()->close(); });
        });
    EXPECT_EQ(boxes.Texts(), QStringList{c.box}) << c.name;
    ASSERT_FALSE(commandsAtBox.empty()) << c.name;
    // A clock reading slipped in between the set and its box would be the last command here
    // instead.
    EXPECT_EQ(commandsAtBox.back(), SetRTCDirect) << c.name;
    // The readings did continue, but after the box had opened.
    EXPECT_GT(ports.Commands().size(), commandsAtBox.size()) << c.name;
  }
}

}  // namespace
}  // namespace kiv
