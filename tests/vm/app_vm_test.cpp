// The tool as it runs for a user, on the real sysfs and /dev/usb/lpN (no KIV_RTC_SYSROOT),
// the simulated machine serving a USB printer gadget; driven through the window harness
// of the offscreen tests. Runs inside the test VM only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/time_sync_app.h"
#include "port/open_failure.h"
#include "port/sysroot.h"
#include "tests/app/support/machine_controls.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/ui_driver.h"
#include "tests/app/support/window_probe.h"
#include "tests/support/sim_process.h"
#ifdef KIV_VM_KIVRTC
#include "tests/cli/kivrtc_process.h"
#endif
#include "tests/support/trace_offsets.h"
#include "tests/vm/usb_gadget.h"

namespace kiv {
namespace {

using test::ControlEnabled;
using test::ControlText;
using test::SimProcess;
using test::UiDriver;
using vm::GadgetSpec;
using vm::UsbGadget;

constexpr int MachineLagSeconds = 2;
// "Sync Time" presses of the one-machine scenario.
constexpr int Syncs = 10;

struct MachineSpec {
  GadgetSpec gadget;
  std::vector<std::string> options;  // the simulator's, besides --gadget
};

MachineSpec MachineNumber(int n, const char* clock, std::vector<std::string> more = {}) {
  MachineSpec spec{vm::MachineGadget(n),
                   {"--machine", std::to_string(n), "--clock", std::string("*:") + clock}};
  spec.options.insert(spec.options.end(), more.begin(), more.end());
  return spec;
}

class ToolInVm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Sysroot::FromEnvironment().IsRealRoot()); }

  // Each machine on a controller of its own, its firmware started on the gadget node.
  void Plug(const std::vector<MachineSpec>& machines) {
    const auto udcs = vm::UdcNames();
    ASSERT_GE(udcs.size(), machines.size());
    for (std::size_t i = 0; i < machines.size(); ++i) {
      gadgets_.push_back(std::make_unique<UsbGadget>(machines[i].gadget));
      ASSERT_TRUE(gadgets_.back()->Create()) << gadgets_.back()->Error();
      ASSERT_TRUE(gadgets_.back()->Bind(udcs[i])) << gadgets_.back()->Error();
      sims_.push_back(std::make_unique<SimProcess>());
      ASSERT_TRUE(sims_.back()->Start(
          {.args = machines[i].options, .gadget = gadgets_.back()->GadgetNode(), .trace = true}))
          << sims_.back()->Error();
    }
  }

  void TearDown() override {
    // The firmware lets go of its gadget node before the gadget goes.
    for (auto& sim : sims_) sim->Stop();
    gadgets_.clear();
  }

  // Runs the tool as a user starts it; beforeWindow runs first (for the "Port Select"
  // dialog), script once the main window is up. The driver closes what is left open.
  void RunTool(const std::function<void(UiDriver&, MainWindow&)>& script,
               const std::function<void(UiDriver&)>& beforeWindow = {}) {
    UiDriver::Run([&] { app_.InitInstance(); },
                  [&](UiDriver& d) {
                    if (beforeWindow) beforeWindow(d);
                    if (::testing::Test::HasFatalFailure()) return;
                    ASSERT_TRUE(test::WaitForWindow(d, app_));
                    script(d, *app_.Window());
                  });
  }

  bool Shown(const char* text) const { return boxes_.Texts().contains(QString::fromLatin1(text)); }
  std::string ShownTexts(UiDriver& d) const {
    return d.Get([&] { return boxes_.Texts().join(QChar('|')).toStdString(); });
  }

  // Waits for the machine's field to show a reading other than the one it shows now.
  static bool NextDeviceReading(UiDriver& d, MainWindow& w, const char* what) {
    const QString before = d.Get([&] { return ControlText(w, DeviceClockField); });
    return d.WaitFor(
        [&] {
          const QString now = ControlText(w, DeviceClockField);
          return !now.isEmpty() && now != before;
        },
        what, 5000);
  }

  std::vector<std::unique_ptr<UsbGadget>> gadgets_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  test::RecordingBoxes boxes_;
  TimeSyncApp app_{boxes_};  // the real Linux port layer
};

TEST_F(ToolInVm, OneMachineIsTakenReadTickAfterTickAndSynchronised) {
  Plug({MachineNumber(1, "2001-01-01T00:00:00")});
  RunTool([&](UiDriver& d, MainWindow& w) {
    EXPECT_EQ(d.Get([&] { return app_.Connection().CurrentPort(); }), 0);
    EXPECT_EQ(d.Get([&] { return std::string(app_.Connection().DeviceIdText()); }),
              "KIV-RTC-SIM-1");
    // The port in use stays open: usblp lets one opener in at a time.
    const int other = open(gadgets_[0]->HostNode().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(errno, EBUSY);
    if (other >= 0) close(other);
#ifdef KIV_VM_KIVRTC
    // kivrtc meanwhile finds the machine in use, said so, and leaves the window its machine.
    const test::KivrtcRun list = test::RunKivrtc({"list", "--json"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("\"failure\":\"in-use\",\"error\":\"" +
                            DescribeOpenFailure(gadgets_[0]->HostNode(), EBUSY,
                                                NodeRole::MachinePort) +
                            "\",\"state\":\"in-use\""),
              std::string::npos)
        << list.out;
#endif

    ASSERT_TRUE(d.WaitFor([&] { return ControlText(w, DeviceClockField).startsWith("2001/01/01"); },
                          "the machine's clock", 5000));
    EXPECT_TRUE(NextDeviceReading(d, w, "the machine's next second"));
    EXPECT_TRUE(NextDeviceReading(d, w, "the machine's second after that"));

    d.Do([&] { test::Click(w, SyncTimeButton); });
    ASSERT_TRUE(d.WaitFor([&] { return Shown(TimeSyncOkText); }, "\"Time Sync OK\"", 5000))
        << ShownTexts(d);
    // The machine now keeps the PC's time (to a second or two: each field is refreshed in
    // step with its own clock's second).
    EXPECT_TRUE(d.WaitFor(
        [&] {
          const QDateTime shown =
              QDateTime::fromString(ControlText(w, DeviceClockField), "yyyy/MM/dd HH:mm:ss");
          return shown.isValid() &&
                 std::abs(shown.secsTo(QDateTime::currentDateTime())) <= MachineLagSeconds;
        },
        "the machine's clock to show the PC's time", 5000))
        << d.Get([&] { return ControlText(w, DeviceClockField).toStdString(); });
    // More presses, spread over the second, each answered by its box.
    for (int i = 1; i < Syncs; ++i) {
      QThread::msleep(static_cast<unsigned long>(100 + (i * 137) % 1000));
      d.Do([&] { test::Click(w, SyncTimeButton); });
      ASSERT_TRUE(d.WaitFor([&] { return boxes_.Texts().size() == i + 1; }, "the sync's box", 5000))
          << ShownTexts(d);
    }
    // A reading after the last set.
    EXPECT_TRUE(NextDeviceReading(d, w, "the machine's second after the last sync"));
  });
  EXPECT_EQ(boxes_.Texts(), QStringList(Syncs, TimeSyncOkText));
  // Over real usblp the set still starts the machine's second with the PC's (from the trace).
  std::vector<double> offsets = test::OffsetsAfterSets(sims_[0]->TracePath());
  ASSERT_EQ(offsets.size(), static_cast<std::size_t>(Syncs));
  for (double& offset : offsets) offset = std::fabs(offset);
  std::sort(offsets.begin(), offsets.end());
  const double p99 = offsets[static_cast<std::size_t>(std::ceil(Syncs * 0.99)) - 1];
  char figure[160];
  std::snprintf(figure, sizeof figure,
                "Sync Time over usblp, |offset| after %d syncs: median %.3f ms, p99 %.3f ms", Syncs,
                offsets[Syncs / 2], p99);
  vm::ReportFigure(figure);
  EXPECT_LE(p99, 5.0);
}

TEST_F(ToolInVm, TwoMachinesAreOfferedInPortSelectAndTheChosenOneConnects) {
  Plug({MachineNumber(1, "2001-01-01T00:00:00"), MachineNumber(2, "2002-02-02T02:02:02")});
  const auto choose = [](UiDriver& d) {
    ASSERT_TRUE(d.WaitFor([] { return test::VisibleWindow<PortSelectDialog>() != nullptr; },
                          "\"Port Select\"", 10000));
    d.Do([&] {
      PortSelectDialog& dialog = *test::VisibleWindow<PortSelectDialog>();
      EXPECT_EQ(dialog.windowTitle(), "Port Select");
      QTableWidget& list = *dialog.List();
      ASSERT_EQ(test::RowsOf(list), test::TwoSimulatedMachineRows);
      const QRect second = list.visualRect(list.model()->index(1, 1));
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
      test::Click(dialog, PortSelectButton);
    });
  };
  RunTool(
      [&](UiDriver& d, MainWindow& w) {
        EXPECT_EQ(d.Get([&] { return app_.Connection().CurrentPort(); }),
                  d.Get([&] { return app_.Connection().FoundList()[1]; }));
        EXPECT_TRUE(
            d.WaitFor([&] { return ControlText(w, DeviceClockField).startsWith("2002/02/02"); },
                      "the second machine's clock", 5000));
      },
      choose);
  EXPECT_TRUE(boxes_.Records().empty()) << boxes_.Texts().join('|').toStdString();
}

// 1200 bytes of ID make a reply frame that usblp hands over in two reads; the probe must
// see it whole (its CRC ends it) for the machine to count as answering.
TEST_F(ToolInVm, AMachineWithAnIdLongerThanOneTransferConnects) {
  Plug({MachineNumber(1, "2001-01-01T00:00:00", {"--id-length", "*:1200"})});
  RunTool([&](UiDriver& d, MainWindow& w) {
    EXPECT_EQ(d.Get([&] { return app_.Connection().CurrentPort(); }), 0);
    EXPECT_EQ(d.Get([&] { return std::string(app_.Connection().DeviceIdText()); }),
              "KIV-RTC-SIM-1.......")
        << "the ID cut to its field's 20 characters";
    EXPECT_TRUE(d.WaitFor([&] { return ControlText(w, DeviceClockField).startsWith("2001/01/01"); },
                          "the machine's clock", 5000));
  });
  EXPECT_TRUE(boxes_.Records().empty()) << boxes_.Texts().join('|').toStdString();
}

TEST_F(ToolInVm, UnplugWhileTickingLosesTheMachineAndTheToolRunsOn) {
  Plug({MachineNumber(1, "2001-01-01T00:00:00")});
  RunTool([&](UiDriver& d, MainWindow& w) {
    ASSERT_TRUE(NextDeviceReading(d, w, "the machine's clock"));
    ASSERT_TRUE(NextDeviceReading(d, w, "the machine's next second"));

    // Off the GUI thread, as the user pulls the cable while the window ticks.
    ASSERT_TRUE(gadgets_[0]->Unbind()) << gadgets_[0]->Error();
    ASSERT_TRUE(d.WaitFor(
        [&] {
          return app_.Connection().CurrentPort() < 0 && ControlText(w, DeviceClockField).isEmpty();
        },
        "the machine to count as lost", 5000));
    d.Do([&] {
      EXPECT_EQ(ControlText(w, SpareField), "");
      for (int id : test::MachineControls) EXPECT_FALSE(ControlEnabled(w, id)) << "control " << id;
      EXPECT_TRUE(ControlEnabled(w, PcClockField));
      EXPECT_STREQ(app_.Connection().DeviceIdText(), "");
    });
    // The window goes on: the PC's clock still ticks.
    const QString pc = d.Get([&] { return ControlText(w, PcClockField); });
    EXPECT_TRUE(d.WaitFor([&] { return ControlText(w, PcClockField) != pc; },
                          "the PC's next second", 3000));
  });
  EXPECT_TRUE(boxes_.Records().empty()) << boxes_.Texts().join('|').toStdString();
}

// usblp lets one opener in: a port another program holds is named, with what to do.
TEST_F(ToolInVm, APortHeldByAnotherProgramIsNamedAfterNoDeviceFound) {
  Plug({MachineNumber(1, "2001-01-01T00:00:00")});
  const int holder = open(gadgets_[0]->HostNode().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  RunTool([&](UiDriver& d, MainWindow&) {
    EXPECT_EQ(d.Get([&] { return app_.Connection().CurrentPort(); }), -1);
  });
  close(holder);
  const QStringList texts = boxes_.Texts();
  ASSERT_EQ(texts.size(), 3) << texts.join('|').toStdString();
  EXPECT_EQ(texts[0], NoDeviceFoundText);
  EXPECT_EQ(texts[1].toStdString(),
            DescribeOpenFailure(gadgets_[0]->HostNode(), EBUSY, NodeRole::MachinePort));
  EXPECT_TRUE(texts[1].startsWith("Cannot open /dev/usb/lp")) << texts[1].toStdString();
  EXPECT_EQ(texts[2], PleaseConnectDeviceText);
}

// Runs in the step that starts udevd in the guest (scripts/vm/guest_udevd.sh).
TEST_F(ToolInVm, AGadgetBoundAfterTheToolStartedIsTakenWithUdev) {
  if (::access("/run/udev/control", F_OK) != 0) GTEST_SKIP() << "no udevd runs in this guest";
  const MachineSpec machine = MachineNumber(1, "2001-01-01T00:00:00");
  gadgets_.push_back(std::make_unique<UsbGadget>(machine.gadget));
  ASSERT_TRUE(gadgets_.back()->Create()) << gadgets_.back()->Error();
  RunTool([&](UiDriver& d, MainWindow& w) {
    EXPECT_EQ(d.Get([&] { return app_.Connection().CurrentPort(); }), -1);
    const auto udcs = vm::UdcNames();
    ASSERT_FALSE(udcs.empty());
    // Plugged in: the host's usblp node appears, then the machine's firmware starts on it.
    ASSERT_TRUE(gadgets_[0]->Bind(udcs[0])) << gadgets_[0]->Error();
    const auto plugged = std::chrono::steady_clock::now();
    sims_.push_back(std::make_unique<SimProcess>());
    ASSERT_TRUE(sims_.back()->Start({.args = machine.options, .gadget = gadgets_[0]->GadgetNode()}))
        << sims_.back()->Error();
    ASSERT_TRUE(d.WaitFor([&] { return app_.Connection().CurrentPort() >= 0; },
                          "the machine plugged in", 5000));
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - plugged);
    vm::ReportFigure("hotplug: taken up " + std::to_string(taken.count()) +
                     " ms after the gadget was bound (the firmware started after the bind)");
    EXPECT_TRUE(d.WaitFor([&] { return ControlText(w, DeviceClockField).startsWith("2001/01/01"); },
                          "the machine's clock", 5000));
    d.Do([&] { EXPECT_TRUE(ControlEnabled(w, SyncTimeButton)); });
  });
  EXPECT_EQ(boxes_.Texts(), (QStringList{NoDeviceFoundText, PleaseConnectDeviceText}));
}

}  // namespace
}  // namespace kiv
