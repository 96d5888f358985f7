// The window's start-up against 1, 2, 4 and 8 simulated machines: from the construction of
// the tool (TimeSyncApp, offscreen) to "Port Select" on screen, or with one machine to the
// main window up (the connection made) and to the first machine time in field 1024.
// Beside each, in the same run, its floor: the same opens, queries and closes on the real
// port layer with no drain and no wait, summed.
//
//   startup_bench [--runs N (default 5)]
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/time_sync_app.h"
#include "bench/startup_figures.h"
#include "port/linux_port_layer.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/window_probe.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::bench::StartupCase;
using kiv::bench::StartupFigures;

constexpr char BenchPassword[] = "bench-only";
constexpr double PortSelectGoalMs = 500;
constexpr double MainWindowGoalMs = 300;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One start of the tool; false when what was waited for never came.
bool OneStart(QApplication& application, const StartupCase& c, StartupFigures& figures,
              double phase) {
  const std::vector<std::string> args = kiv::bench::SimArgs(c);
  kiv::test::SimProcess sim;
  if (!sim.Start({.args = args, .env = {std::string("KIV_SIM_PASSWORD=") + BenchPassword}})) {
    std::fprintf(stderr, "startup_bench: %s\n", sim.Error().c_str());
    return false;
  }
  setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);
  {
    kiv::PortLayer ports = kiv::MakeLinuxPortLayer(kiv::Sysroot::FromEnvironment());
    figures.floorMs.push_back(kiv::bench::StartupFloorMs(ports, c.machines));
  }

  kiv::test::RecordingBoxes boxes;
  double shown = -1, setUp = -1;
  if (c.machines == 1) kiv::bench::WaitForPhase(phase);
  const Clock::time_point start = Clock::now();
  kiv::TimeSyncApp tool(boxes);
  // Polled from every event loop that runs, the dialog's and the window's.
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, &application, [&] {
    if (c.machines > 1) {
      if (auto* dialog = kiv::test::VisibleWindow<kiv::PortSelectDialog>()) {
        shown = MillisSince(start);
        dialog->reject();
      } else if (tool.Window() != nullptr && tool.Window()->isVisible()) {
        tool.Window()->reject();
      }
      return;
    }
    kiv::MainWindow* window = tool.Window();
    if (window == nullptr) return;
    if (setUp < 0) setUp = MillisSince(start);
    if (!kiv::test::ControlText(*window, kiv::DeviceClockField).isEmpty()) {
      shown = MillisSince(start);
      window->reject();
    }
  });
  watch.start();
  // A timer of this start only: one left to a later start would close that one's window.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, &application, [&] {
    if (tool.Window() != nullptr) tool.Window()->reject();
  });
  giveUp.start(10000);
  tool.InitInstance();
  watch.stop();
  sim.Stop();
  return figures.Add(shown, setUp);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: startup_bench [--runs N]\n");
    return 2;
  }
  if (runs < 1) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("KIV_CLOCK_SET_PASSWORD", BenchPassword, 1);
  QApplication application(argc, argv);

  const std::vector<StartupCase> cases = kiv::bench::StartupCases();
  std::vector<StartupFigures> figures(cases.size());
  // Interleaved, so that a busy moment of the machine falls on every case alike.
  for (int run = 0; run < runs; ++run)
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (!OneStart(application, cases[i], figures[i], kiv::bench::RunPhase(run, runs)))
        std::fprintf(stderr, "startup_bench: %s, run %d: nothing came within 10 s\n", cases[i].name,
                     run);

  const std::string from =
      "TimeSyncApp construction (QT_QPA_PLATFORM=" + qgetenv("QT_QPA_PLATFORM").toStdString() + ")";
  kiv::bench::PrintStartupTable("startup_bench", from.c_str(), runs, cases, figures,
                                PortSelectGoalMs, MainWindowGoalMs);
  return 0;
}
