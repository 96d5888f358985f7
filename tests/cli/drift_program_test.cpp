// The real kivrtc keeping drift against kiv-rtc-sim machines with a known drift.
#include <gtest/gtest.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"

namespace kiv::test {
namespace {

class DriftProgramTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(sim_.Start({.args = args, .env = {"TZ=UTC"}, .trace = true})) << sim_.Error();
  }
  KivrtcRun Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--state-dir", state_.Path()});
    return RunKivrtc(args, {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim_.Sysroot()});
  }
  SimProcess sim_;
  TempDirectory state_{"kiv-drift-state"};
};

double Number(const std::string& json, const std::string& key) {
  const std::vector<double> values = JsonNumbers(json, key);
  EXPECT_EQ(values.size(), 1u) << key << " in " << json;
  return values.empty() ? NAN : values.front();
}

TEST_F(DriftProgramTest, FollowsTheTrueRateAcrossASync) {
  Start({"--machines", "1", "--offset", "1:300", "--drift", "1:500"});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Run({"offset"}).exitCode, 0);
  const KivrtcRun sync = Run({"sync"});
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Run({"offset"}).exitCode, 0);
  const KivrtcRun drift = Run({"drift", "--json"});
  ASSERT_EQ(drift.exitCode, 0) << drift.err;
  const double rate = Number(drift.out, "rate_ppm");
  const double uncertainty = Number(drift.out, "rate_uncertainty_ppm");
  std::printf("drift %.3f +/- %.3f ppm over %g s (true 500)\n", rate, uncertainty,
              Number(drift.out, "span_s"));
  // Three times the 95 % half-width: a miss is no chance of the noise.
  EXPECT_LE(std::abs(rate - 500), 3 * uncertainty);
  EXPECT_LT(uncertainty, 100);
  EXPECT_EQ(Number(drift.out, "samples"), 13) << "8 offsets, the residual, 4 offsets";
  EXPECT_EQ(Number(drift.out, "syncs"), 1);
  EXPECT_NE(drift.out.find("\"last_sync\":\"20"), std::string::npos) << drift.out;
  // The last stretch started at the set: near 0 and growing by 0.5 ms a second.
  EXPECT_LT(std::abs(Number(drift.out, "predicted_offset_ms")), 10);
  EXPECT_NE(drift.out.find("\"passes_limit_at\":\"20"), std::string::npos) << drift.out;

  const KivrtcRun text = Run({"drift"});
  EXPECT_NE(text.out.find(": drift +"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("13 samples over "), std::string::npos) << text.out;
  const KivrtcRun list = Run({"list", "--json"});
  EXPECT_NEAR(Number(list.out, "drift_ppm"), rate, 1e-3);
  EXPECT_NE(list.out.find("\"last_sync\":\"20"), std::string::npos) << list.out;
}

TEST_F(DriftProgramTest, NothingKnownIsNullAndADamagedStateIsSetAside) {
  Start({"--machines", "1"});
  const KivrtcRun list = Run({"list", "--json"});
  for (const char* key : {"last_sync", "drift_ppm", "drift_uncertainty_ppm", "predicted_offset_ms"})
    EXPECT_NE(list.out.find(std::string("\"") + key + "\":null"), std::string::npos) << key;
  EXPECT_NE(Run({"drift"}).out.find("no drift known yet"), std::string::npos);

  const std::string path = state_.Path() + "/machine-SIM0001.state";
  std::ofstream(path) << "kivrtc-drift 1\nserial SIM0001\nsample 1 2 3 -\n\x01garbage";
  const KivrtcRun offset = Run({"offset"});
  EXPECT_EQ(offset.exitCode, 0) << offset.err;
  EXPECT_NE(offset.err.find("kivrtc: the drift state " + path + " cannot be used"),
            std::string::npos)
      << offset.err;
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
  EXPECT_NE(FileText(path).find("\nsample "), std::string::npos) << "a fresh state with the sample";
}

TEST_F(DriftProgramTest, SaysWhenThePcsClockIsNotSynchronised) {
  Start({"--machines", "1"});
  timex query{};
  const bool unsynced = ::adjtimex(&query) == TIME_ERROR;
  const KivrtcRun offset = Run({"offset"});
  ASSERT_EQ(offset.exitCode, 0) << offset.err;
  const KivrtcRun drift = Run({"drift"});
  if (unsynced) {
    EXPECT_NE(offset.err.find("the PC's clock is not synchronised"), std::string::npos);
    EXPECT_NE(FileText(state_.Path() + "/machine-SIM0001.state").find(" u\n"), std::string::npos);
    EXPECT_NE(drift.out.find("1 of the samples taken while the PC's clock was not synchronised"),
              std::string::npos)
        << drift.out;
  } else {
    EXPECT_EQ(offset.err.find("not synchronised"), std::string::npos) << offset.err;
    EXPECT_EQ(drift.out.find("not synchronised"), std::string::npos) << drift.out;
  }
}

TEST_F(DriftProgramTest, TheMetricsFileIsWrittenEvenWithoutAMachine) {
  Start({"--machines", "1"});
  const std::string metrics = state_.Path() + "/kivrtc.prom";
  ASSERT_EQ(Run({"offset", "--all", "--metrics-file", metrics}).exitCode, 0);
  EXPECT_NE(FileText(metrics).find("kivrtc_machine_up{serial=\"SIM0001\",port=\"USB000\","
                                   "product=\"a001\"} 1\n"),
            std::string::npos)
      << FileText(metrics);
  EXPECT_NE(FileText(metrics).find("kivrtc_machine_info{serial=\"SIM0001\",port=\"USB000\","
                                   "product=\"a001\",device_id=\"KIV-RTC-SIM-1\","
                                   "name=\"Simulated RTC 1\"} 1\n"),
            std::string::npos);
  // The textfile directory's link to the file, given by mistake: refused before any machine is
  // asked, and left as it is.
  const std::string link = state_.Path() + "/textfile-kivrtc.prom";
  ASSERT_EQ(::symlink(metrics.c_str(), link.c_str()), 0);
  const std::string before = FileText(metrics);
  const int reads = CountInTrace(sim_.TracePath(), "ReadRTC");
  const KivrtcRun refused = Run({"offset", "--all", "--metrics-file", link});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("kivrtc: --metrics-file " + link +
                             " is a symbolic link: kivrtc writes only a regular file"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(std::filesystem::read_symlink(link), metrics);
  EXPECT_EQ(FileText(metrics), before);
  EXPECT_EQ(CountInTrace(sim_.TracePath(), "ReadRTC"), reads);
  ASSERT_EQ(sim_.Stop(), 0);
  // The machine is gone: the file says so (a target that vanished would be a scrape error).
  const KivrtcRun none =
      RunKivrtc({"offset", "--all", "--metrics-file", metrics, "--state-dir", state_.Path()},
                {"KIV_RTC_SYSROOT=" + state_.Path() + "/no-tree"});
  EXPECT_EQ(none.exitCode, 3);
  const std::string text = FileText(metrics);
  EXPECT_NE(text.find("kivrtc_machine_up{serial=\"SIM0001\",port=\"USB000\",product=\"a001\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kivrtc_last_run_timestamp_seconds "), std::string::npos);
  EXPECT_EQ(text.find("kivrtc_clock_offset_seconds"), std::string::npos);
}

}  // namespace
}  // namespace kiv::test
