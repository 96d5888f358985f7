// The window's start-up against 1, 2, 4 and 8 simulated machines: from the construction of
// the tool (TimeSyncApp, offscreen) to "Port Select" on screen, or with one machine to the
// main window set up (the connection made) and to the first machine time in field 1024.
// Beside each, in the same run, its floor: the same opens, queries and closes on the real
// port layer with no drain and no wait, summed.
//
//   startup_bench [--runs N (default 5)]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/time_sync_app.h"
#include "port/linux_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/window_probe.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char BenchPassword[] = "bench-only";
constexpr double PortSelectGoalMs = 500;
constexpr double MainWindowGoalMs = 300;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Case {
  const char* name;
  int machines;
  std::vector<std::string> faults;  // --fault values
};

struct Figures {
  std::vector<double> shownMs;  // "Port Select" on screen, or the first machine time
  std::vector<double> setUpMs;  // one machine: the main window set up
  std::vector<double> floorMs;
};

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The port I/O that start-up cannot do without: every machine opened, asked GetDevID and
// closed; with several, each row's GetDevID and GetDevName; with one, its open and a
// ReadRTC. Nothing drained, nothing waited for but the replies.
double FloorMs(int machines) {
  kiv::PortLayer ports = kiv::MakeLinuxPortLayer(kiv::Sysroot::FromEnvironment());
  kiv::Link link(ports);
  std::uint8_t text[21];
  const Clock::time_point start = Clock::now();
  const int n = ports.EnumeratePorts();
  std::vector<int> found;
  for (int j = 0; j < n; ++j) {
    link.InitLink(kiv::RtcAppHeader, kiv::LinkTag, j);
    ports.OpenPort(j, "pipe01");
    if (link.Query(kiv::GetDevID, {}, text) > 0) found.push_back(j);
    ports.ClosePort(j);
  }
  for (const int j : machines > 1 ? found : std::vector<int>{}) {
    link.InitLink(kiv::RtcAppHeader, kiv::LinkTag, j);
    ports.OpenPort(j, "pipe01");
    if (link.Query(kiv::GetDevID, {}, text) > 0) link.Query(kiv::GetDevName, {}, text);
    ports.ClosePort(j);
  }
  if (machines == 1) {
    link.InitLink(kiv::RtcAppHeader, kiv::LinkTag, 0);
    ports.OpenPort(0, "pipe01");
    link.ReadClock();
    ports.ClosePort(0);
  }
  const double took = MillisSince(start);
  link.CloseLinkLock();
  return took;
}

// One start of the tool; false when what was waited for never came.
bool OneStart(QApplication& application, const Case& c, Figures& figures) {
  std::vector<std::string> args = {"--machines", std::to_string(c.machines)};
  for (const std::string& fault : c.faults) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  kiv::test::SimProcess sim;
  if (!sim.Start({.args = args, .env = {std::string("KIV_SIM_PASSWORD=") + BenchPassword}})) {
    std::fprintf(stderr, "startup_bench: %s\n", sim.Error().c_str());
    return false;
  }
  setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);
  figures.floorMs.push_back(FloorMs(c.machines));

  kiv::test::RecordingBoxes boxes;
  double shown = -1, setUp = -1;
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
  QTimer::singleShot(10000, &application, [&] {
    if (tool.Window() != nullptr) tool.Window()->reject();
  });
  tool.InitInstance();
  watch.stop();
  sim.Stop();
  if (shown < 0) return false;
  figures.shownMs.push_back(shown);
  if (setUp >= 0) figures.setUpMs.push_back(setUp);
  return true;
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

  const std::vector<Case> cases = {
      {"1 machine", 1, {}},
      {"2 machines", 2, {}},
      {"4 machines", 4, {}},
      {"8 machines", 8, {}},
      {"8, one silent", 8, {"8:no-reply"}},
  };
  std::vector<Figures> figures(cases.size());
  // Interleaved, so that a busy moment of the machine falls on every case alike.
  for (int run = 0; run < runs; ++run)
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (!OneStart(application, cases[i], figures[i]))
        std::fprintf(stderr, "startup_bench: %s, run %d: nothing came within 10 s\n", cases[i].name,
                     run);

  std::printf(
      "startup_bench: median of %d interleaved runs, from TimeSyncApp construction "
      "(QT_QPA_PLATFORM=%s)\n\n",
      runs, qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("%-15s %-28s %10s %10s %8s\n", "machines", "to", "start-up", "floor", "ratio");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const double floor = Median(figures[i].floorMs);
    if (c.machines == 1) {
      const double setUp = Median(figures[i].setUpMs);
      std::printf("%-15s %-28s %7.1f ms %7.1f ms %7.1fx  (goal <= %.0f ms)\n", c.name,
                  "main window set up", setUp, floor, setUp / floor, MainWindowGoalMs);
      std::printf("%-15s %-28s %7.1f ms %10s %8s  (the alignment to its second after the set-up)\n",
                  "", "first machine time", Median(figures[i].shownMs), "", "");
    } else {
      const double shown = Median(figures[i].shownMs);
      std::printf("%-15s %-28s %7.1f ms %7.1f ms %7.1fx  (goal <= %.0f ms%s)\n", c.name,
                  "\"Port Select\" on screen", shown, floor, shown / floor,
                  c.faults.empty() ? PortSelectGoalMs : PortSelectGoalMs + 500,
                  c.faults.empty() ? "" : " with the silent one's 500 ms");
    }
  }
  return 0;
}
