// The window's "Sync Time" and "Reset RTC" between kivrtc offsets, over minutes of shifted time
// (tests/support/time_shift.h): each set the window sends is kept in the user's drift state,
// where kivrtc keeps it by default, and the drift after them stays within 2 ppm of the
// simulated crystal's. Each window runs in a process of its own (this program again, with
// --window-phase=sync or =reset), under the shift of its start.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/time_sync_app.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/ui_driver.h"
#include "tests/app/support/window_probe.h"
#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"
#include "tests/support/time_shift.h"

namespace kiv {
namespace {

constexpr char PhaseFlag[] = "--window-phase=";

// The tool as the user starts it: the machine's clock shows, one press, its box, closed. 0 when
// the box said the set was done.
int RunWindowPhase(const std::string& phase) {
  test::RecordingBoxes boxes;
  TimeSyncApp app(boxes);
  const bool reset = phase == "reset";
  const QString done = reset ? ResetRtcOkText : TimeSyncOkText;
  bool ok = false;
  test::UiDriver::Run(
      [&] { app.InitInstance(); },
      [&](test::UiDriver& d) {
        if (!test::WaitForMachineClock(d, app)) return;
        // A box is answered at once: the press returns when it has closed.
        d.Do([&] { test::Click(*app.Window(), reset ? ResetRtcButton : SyncTimeButton); });
        ok = d.WaitFor([&] { return boxes.Texts().contains(done); }, "the box");
        d.Do([&] { app.Window()->close(); });
      });
  if (!ok) std::fprintf(stderr, "boxes: %s\n", qPrintable(boxes.Texts().join(" | ")));
  return ok ? 0 : 1;
}

TEST(WindowDriftTest, SyncTimeAndResetRtcAreKeptAndTheDriftStaysWithin2Ppm) {
  test::TempDirectory work("kiv-window-drift");
  test::TimeShift shift(work.Path());
  if (!shift.Available()) GTEST_SKIP() << shift.Why();
  test::SimProcess sim;
  constexpr double TruthPpm = -40;
  ASSERT_TRUE(sim.Start(
      {.args = shift.SimArgs({"--machines", "1", "--drift", "1:-40", "--offset", "1:400"}),
       .env = {"TZ=UTC"},
       .trace = true}))
      << sim.Error();
  // The window and kivrtc keep the drift in the one default place: XDG_STATE_HOME/kivrtc.
  const std::string stateHome = work.Path() + "/state-home";
  const auto env = [&] {
    std::vector<std::string> e = shift.Env();
    e.insert(e.end(), {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim.Sysroot(), "XDG_STATE_HOME=" + stateHome,
                       "QT_QPA_PLATFORM=offscreen", "KIV_CLOCK_SET_PASSWORD=8065ztbn"});
    return e;
  };
  constexpr int StepS = 240;
  const auto offsets = [&] {
    for (int i = 0; i < 2; ++i) {
      const test::KivrtcRun r = test::RunKivrtc({"offset"}, env());
      ASSERT_EQ(r.exitCode, 0) << r.err;
      shift.Advance(StepS);
    }
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto window = [&](const char* phase) {
    const test::KivrtcRun r = test::RunProgram(self, {std::string(PhaseFlag) + phase}, env());
    ASSERT_EQ(r.exitCode, 0) << phase << ": " << r.err;
    shift.Advance(StepS);
  };
  // The drift as kivrtc tells it now, printed and held to the truth.
  const auto driftAfter = [&](const char* what) {
    const test::KivrtcRun drift = test::RunKivrtc({"drift", "--json"}, env());
    EXPECT_EQ(drift.exitCode, 0) << drift.err;
    const double rate = test::JsonNumbers(drift.out, "rate_ppm").at(0);
    std::printf(
        "after the window's %s: drift %+.3f +/- %.3f ppm over %.0f s (true %+.0f): %+.3f "
        "ppm off\n",
        what, rate, test::JsonNumbers(drift.out, "rate_uncertainty_ppm").at(0),
        test::JsonNumbers(drift.out, "span_s").at(0), TruthPpm, rate - TruthPpm);
    EXPECT_NEAR(rate, TruthPpm, 2) << what;
    return drift;
  };
  offsets();
  window("sync");
  offsets();
  driftAfter("sync");
  window("reset");
  offsets();
  const test::KivrtcRun drift = driftAfter("sync and reset");
  // Both were recorded: no jump was left for the estimator to find.
  EXPECT_NE(drift.out.find("\"syncs\":1,\"unrecorded_sets\":[]"), std::string::npos) << drift.out;
  const std::string state = test::FileText(stateHome + "/kivrtc/machine-SIM0001.state");
  EXPECT_NE(state.find(" sync\n"), std::string::npos) << state;
  EXPECT_NE(state.find(" reset\n"), std::string::npos) << state;
  EXPECT_EQ(state.find(" intent "), std::string::npos) << state;
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with(kiv::PhaseFlag))
      return kiv::RunWindowPhase(arg.substr(sizeof kiv::PhaseFlag - 1));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
