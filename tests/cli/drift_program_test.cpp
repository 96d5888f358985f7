// The real kivrtc keeping drift against kiv-rtc-sim machines with a known drift.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"
#include "tests/support/time_shift.h"

namespace kiv::test {
namespace {

// Each test gets its own simulator and its own empty state directory. The kivrtc runs of one test
// share both, so what one process stores is there for the next.
class DriftProgramTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(sim_.Start({.args = args, .env = {"TZ=UTC"}, .trace = true})) << sim_.Error();
  }
  // RunProgram gives a child a state directory that it deletes after the run. Naming state_ here
  // overrides that; without it no sample would outlive its own run and no drift could build up.
  KivrtcRun Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--state-dir", state_.Path()});
    return RunKivrtc(args, {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim_.Sysroot()});
  }
  SimProcess sim_;
  TempDirectory state_{"kiv-drift-state"};
};

// Expects the key exactly once. A missing one gives NAN, which fails every later comparison as
// well, so it cannot pass for a plausible figure.
double Number(const std::string& json, const std::string& key) {
  const std::vector<double> values = JsonNumbers(json, key);
  EXPECT_EQ(values.size(), 1u) << key << " in " << json;
  return values.empty() ? NAN : values.front();
}

TEST_F(DriftProgramTest, FollowsTheTrueRateAcrossASync) {
  Start({"--machines", "1", "--offset", "1:300", "--drift", "1:500"});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Run({"offset"}).exitCode, 0);
  const KivrtcRun sync = Run({"sync", "--json"});
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  // A set that missed its aim on a busy PC is sent once more: each counts.
  const double sets = Number(sync.out, "sets");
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
  EXPECT_EQ(Number(drift.out, "syncs"), sets);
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
  // What is not known keeps its key with null as the value; a key left out would fail here.
  for (const char* key : {"last_sync", "drift_ppm", "drift_uncertainty_ppm", "predicted_offset_ms"})
    EXPECT_NE(list.out.find(std::string("\"") + key + "\":null"), std::string::npos) << key;
  EXPECT_NE(Run({"drift"}).out.find("no drift known yet"), std::string::npos);

  const std::string path = state_.Path() + "/machine-SIM0001.state";
  // The temporary stream closes at the end of the statement, so the file is complete before kivrtc
  // starts. The escape ends at 01 because g is no hex digit: the last line opens with the byte 1.
  std::ofstream(path) << "kivrtc-drift 1\nserial SIM0001\nsample 1 2 3 -\n\x01garbage";
  const KivrtcRun offset = Run({"offset"});
  // A damaged state costs the history, not the measurement: the command still succeeds and only
  // warns on stderr.
  EXPECT_EQ(offset.exitCode, 0) << offset.err;
  EXPECT_NE(offset.err.find("kivrtc: the drift state " + path + " cannot be used"),
            std::string::npos)
      << offset.err;
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(FileText(path).find("\nsample "), std::string::npos) << "a fresh state with the sample";
}

TEST_F(DriftProgramTest, SaysWhenThePcsClockIsNotSynchronised) {
  Start({"--machines", "1"});
  // With modes at zero adjtimex only reads the clock's state and needs no privilege. The test
  // cannot choose that state, so it asks for it and expects the warnings or their absence
  // accordingly.
  timex query{};
  const bool unsynced = ::adjtimex(&query) == TIME_ERROR;
  const KivrtcRun offset = Run({"offset"});
  ASSERT_EQ(offset.exitCode, 0) << offset.err;
  const KivrtcRun drift = Run({"drift"});
  if (unsynced) {
    EXPECT_NE(offset.err.find("the PC's clock is not synchronised"), std::string::npos);
    // The mark is stored with the sample, since drift runs later as another process and has to
    // count it from the file.
    EXPECT_NE(FileText(state_.Path() + "/machine-SIM0001.state").find(" u\n"), std::string::npos);
    EXPECT_NE(drift.out.find("1 of the samples taken while the PC's clock was not synchronised"),
              std::string::npos)
        << drift.out;
  } else {
    // The shorter text covers both wordings of the warning, the one of offset and the one of
    // drift.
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
  // What is kept is still told, marked as not plugged in.
  const std::vector<std::string> gone{"KIV_RTC_SYSROOT=" + state_.Path() + "/no-tree"};
  const KivrtcRun kept = RunKivrtc({"drift", "--all", "--state-dir", state_.Path()}, gone);
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_NE(kept.out.find("USB000 (not plugged in): drift unknown (1 sample"), std::string::npos)
      << kept.out;
  const KivrtcRun json =
      RunKivrtc({"drift", "--all", "--json", "--state-dir", state_.Path()}, gone);
  EXPECT_NE(json.out.find("\"port\":null,\"label\":\"USB000\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"plugged_in\":false"), std::string::npos) << json.out;
  // With nothing kept either, nothing is there to tell.
  const KivrtcRun nothing =
      RunKivrtc({"drift", "--all", "--state-dir", state_.Path() + "/empty"}, gone);
  EXPECT_EQ(nothing.exitCode, 3);
  EXPECT_NE(nothing.err.find("no machine found, and no drift kept"), std::string::npos);
}

// The simulator's trace holds a SetRTCDirect that set machine's clock.
bool SetInTrace(const std::string& tracePath, int machine) {
  std::istringstream lines(FileText(tracePath));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string wall, number, date, time, command;
    fields >> wall >> number >> date >> time >> command;
    if (number == std::to_string(machine) && command == "SetRTCDirect" &&
        line.find(" set ") != std::string::npos)
      return true;
  }
  return false;
}

// Minutes of offsets in seconds: each run under a time shift that moves on 90 s between runs.
// Four machines with their own crystals, each set once midway in its own way: a kivrtc sync, a
// kivrtc reset, a sync kept in another state directory (unrecorded here) and a sync killed after
// its set reached the machine.
TEST(DriftSetsTest, EveryKindOfSetLeavesTheDriftWithin2PpmOfTheTruth) {
  TempDirectory work("kiv-drift-sets");
  TimeShift shift(work.Path());
  if (!shift.Available()) GTEST_SKIP() << shift.Why();
  SimProcess sim;
  const double truthPpm[] = {0, 50, -30, 80, -60};
  ASSERT_TRUE(sim.Start({.args = shift.SimArgs({"--machines", "4", "--drift", "1:50", "--drift",
                                                "2:-30", "--drift", "3:80", "--drift", "4:-60",
                                                "--offset", "3:250", "--offset", "4:-200"}),
                         .env = {"TZ=UTC"},
                         .trace = true}))
      << sim.Error();
  const std::string state = work.Path() + "/state";
  const auto run = [&](std::vector<std::string> args, const std::string& directory,
                       const WhileRunning& meanwhile = {}) {
    args.insert(args.end(), {"--state-dir", directory});
    std::vector<std::string> env = shift.Env();
    env.insert(env.end(), {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim.Sysroot()});
    return RunKivrtc(args, env, meanwhile);
  };
  constexpr int StepS = 90;
  constexpr int Rounds = 3;  // on each side of the sets: 180 s of samples
  const auto offsets = [&] {
    for (int i = 0; i < Rounds; ++i) {
      const KivrtcRun r = run({"offset", "--all"}, state);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      shift.Advance(StepS);
    }
  };
  offsets();
  // The four sets at once, each on its own machine.
  KivrtcRun sync, reset, elsewhere, killed;
  std::thread sets[] = {
      std::thread([&] {
        sync = run({"sync", "--machine", "SIM0001"}, state);
      }),
      std::thread([&] {
        reset = run({"reset", "--machine", "SIM0002", "--yes"}, state);
      }),
      std::thread([&] {
        elsewhere = run({"sync", "--machine", "SIM0003"}, work.Path() + "/elsewhere");
      }),
      std::thread([&] {
        killed = run({"sync", "--machine", "SIM0004"}, state, [&](pid_t pid) {
          // Killed once the set reached the machine, while it measures what the set left.
          for (int i = 0; i < 500 && !SetInTrace(sim.TracePath(), 4); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          ::kill(pid, SIGKILL);
        });
      })};
  for (std::thread& t : sets) t.join();
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  ASSERT_EQ(reset.exitCode, 0) << reset.err;
  ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL);
  ASSERT_TRUE(SetInTrace(sim.TracePath(), 4));
  EXPECT_NE(FileText(state + "/machine-SIM0004.state").find(" intent "), std::string::npos)
      << "the killed run's set stays announced";
  shift.Advance(StepS);
  offsets();

  const KivrtcRun drift = run({"drift", "--all", "--json"}, state);
  ASSERT_EQ(drift.exitCode, 0) << drift.err;
  const std::vector<double> rates = JsonNumbers(drift.out, "rate_ppm");
  const std::vector<double> uncertainties = JsonNumbers(drift.out, "rate_uncertainty_ppm");
  const std::vector<double> spans = JsonNumbers(drift.out, "span_s");
  ASSERT_EQ(rates.size(), 4u) << drift.out;
  const char* const kinds[] = {"", "kivrtc sync", "kivrtc reset", "unrecorded set", "killed sync"};
  for (int m = 1; m <= 4; ++m) {
    const double rate = rates[static_cast<std::size_t>(m - 1)];
    std::printf("%-15s drift %+.3f +/- %.3f ppm over %.0f s (true %+.0f): %+.3f ppm off\n",
                kinds[m], rate, uncertainties[static_cast<std::size_t>(m - 1)],
                spans[static_cast<std::size_t>(m - 1)], truthPpm[m], rate - truthPpm[m]);
    EXPECT_NEAR(rate, truthPpm[m], 2) << kinds[m];
  }
  // The set in the other directory is found as a jump; the others were all recorded.
  const std::size_t third = drift.out.find("\"serial\":\"SIM0003\"");
  const std::size_t fourth = drift.out.find("\"serial\":\"SIM0004\"");
  ASSERT_NE(fourth, std::string::npos);
  EXPECT_EQ(drift.out.find("\"unrecorded_sets\":[{"),
            drift.out.find("\"unrecorded_sets\":[{", third))
      << drift.out;
  EXPECT_LT(drift.out.find("\"unrecorded_sets\":[{", third), fourth) << drift.out;
  const KivrtcRun text = run({"drift", "--machine", "SIM0003"}, state);
  EXPECT_NE(text.out.find("; an unrecorded set between "), std::string::npos) << text.out;
}

}  // namespace
}  // namespace kiv::test
