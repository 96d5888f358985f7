// sync in process against kiv-rtc-sim, with a PC clock that oversleeps the first wait for a
// second's start, as a stalled machine would: the check after the wait sees it, and the set goes
// to the next second instead of late.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/exit_codes.h"
#include "cli/run.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/capture_file.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"

namespace kiv::cli {
namespace {

class LateOnceClock final : public PcClock {
 public:
  explicit LateOnceClock(PcClock& real) : real_(real) {}
  std::int64_t NowUs() override { return real_.NowUs(); }
  std::int64_t SteadyUs() override { return real_.SteadyUs(); }
  std::int64_t LocalUs(std::int64_t time) override { return real_.LocalUs(time); }
  int ProcessorsAvailable() override { return real_.ProcessorsAvailable(); }
  void SleepUntilSteadyUs(std::int64_t time) override { real_.SleepUntilSteadyUs(time); }
  void WaitUntilSteadyUs(std::int64_t time) override {
    // Only the set waits out its instant: the first one is held up after its checks, as a
    // stall of this PC would.
    if (!late_) {
      late_ = true;
      time += LateUs;
    }
    real_.WaitUntilSteadyUs(time);
  }
  static constexpr std::int64_t LateUs = 6000;

 private:
  PcClock& real_;
  bool late_ = false;
};

TEST(SyncRetry, AWaitThatOversleptItsInstantGoesToTheNextSecond) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "1"}, .env = {"TZ=UTC"}, .trace = true}))
      << sim.Error();
  ::setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  // The run keeps drift; not in the home of whoever runs the tests.
  const test::TempDirectory state("kiv-sync-state");
  ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  const auto platform = MakeSystemPlatform();
  LateOnceClock clock(SystemPcClock());
  SystemClock localTime;
  test::CaptureFile out, err;
  const RunEnvironment env{*platform, clock, localTime, out.get(), err.get()};
  EXPECT_EQ(RunKivrtc({"sync", "--json"}, env), ExitSuccess) << err.Text();
  const std::string report = out.Text();
  EXPECT_EQ(test::JsonNumbers(report, "sets"), std::vector<double>{1}) << report;
  EXPECT_EQ(test::CountInTrace(sim.TracePath(), "SetRTCDirect"), 1);
  const std::optional<double> truth = test::TrueOffsetsMs(sim.TracePath(), 1)[1];
  ASSERT_TRUE(truth);
  EXPECT_LT(std::abs(*truth), 5.0) << "the one set is on time";
  ::unsetenv("KIV_RTC_SYSROOT");
}

}  // namespace
}  // namespace kiv::cli
