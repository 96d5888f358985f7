// The real kivrtc against the real kiv-rtc-sim; the simulator's trace gives the machine's
// true clock, so measured offsets are checked against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/cli/kivrtc_expect.h"
#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"

namespace kiv::test {
namespace {

// Both processes count local time as UTC, so the trace's two clocks compare directly.
const std::vector<std::string> UtcEnv = {"TZ=UTC"};

// The machine's true offset at its last reply, in ms.
std::optional<double> TrueOffsetMs(const std::string& tracePath) {
  return TrueOffsetsMs(tracePath, 1)[1];
}

// text against a pattern in which '#' is one digit, '+' one or more digits and '*' any run of
// characters; the rest stands for itself. (std::regex draws false warnings from gcc 12 under
// the sanitizers.)
bool Matches(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  const char p = pattern.front();
  if (p == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (Matches(text.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  if (text.empty()) return false;
  const bool digit = text.front() >= '0' && text.front() <= '9';
  if (p == '+') {
    if (!digit) return false;
    std::size_t n = 1;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    for (; n >= 1; --n)
      if (Matches(text.substr(n), pattern.substr(1))) return true;
    return false;
  }
  if (p == '#' ? !digit : p != text.front()) return false;
  return Matches(text.substr(1), pattern.substr(1));
}

// How far a set may land from its instant here: other builds on this machine can delay a
// wake-up by milliseconds. The benchmark gives the figures of a quiet run.
constexpr double SetToleranceMs = 10.0;
// How far a measured offset may lie from the truth beyond its own stated uncertainty.
constexpr double MeasureSlackMs = 0.5;

class KivrtcProgram : public ::testing::Test {
 protected:
  void StartSim(std::vector<std::string> args) {
    ASSERT_TRUE(sim.Start({.args = std::move(args), .env = UtcEnv, .trace = true})) << sim.Error();
  }
  KivrtcRun Run(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = UtcEnv;
    env.push_back("KIV_RTC_SYSROOT=" + sim.Sysroot());
    // Keep the user's own settings out of the tests.
    env.push_back("XDG_CONFIG_HOME=" + sim.Sysroot() + "/no-config");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return RunKivrtc(args, env);
  }
  std::string Trace() const { return sim.TracePath(); }

  SimProcess sim;
};

TEST_F(KivrtcProgram, NoMachineIsItsOwnExitCode) {
  StartSim({"--machines", "0"});
  ExpectNoMachineFound([&](std::vector<std::string> args) { return Run(std::move(args)); },
                       {"list", "read", "offset", "sync"});
}

TEST_F(KivrtcProgram, ListsAndReadsOneMachine) {
  StartSim({"--machines", "1", "--clock", "1:2024-07-19T08:30:00"});
  const KivrtcRun list = Run({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  const std::string node = sim.NodePath(0);
  EXPECT_EQ(list.out, "USB000 " + node +
                          ": answers\n"
                          "  interface  \\\\?\\usb#vid_5e2d&pid_a001#SIM0001#"
                          "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\n"
                          "  serial     SIM0001\n"
                          "  device ID  KIV-RTC-SIM-1\n"
                          "  name       Simulated RTC 1\n");

  const KivrtcRun json = Run({"list", "--json"});
  EXPECT_NE(json.out.find("\"port\":0,\"label\":\"USB000\",\"node\":\"" + node + "\","),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"serial\":\"SIM0001\",\"product\":\"a001\",\"ok\":true,"
                          "\"failure\":null,\"error\":null,\"state\":\"answers\",\"reason\":null,"
                          "\"device_id\":\"KIV-RTC-SIM-1\",\"name\":\"Simulated RTC 1\","
                          "\"last_sync\":null,\"drift_ppm\":null,\"drift_uncertainty_ppm\":null,"
                          "\"predicted_offset_ms\":null}"),
            std::string::npos)
      << json.out;

  const KivrtcRun read = Run({"read"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Matches(read.out, "USB000 *: 2024-07-19T08:30:0# Friday calib 0\n")) << read.out;
  const KivrtcRun readJson = Run({"read", "--json"});
  EXPECT_TRUE(
      Matches(readJson.out,
              "*\"clock\":\"2024-07-19T08:30:0#\",\"weekday\":5,\"calib\":0}],\"left_out\":[]}\n"))
      << readJson.out;
}

TEST_F(KivrtcProgram, OffsetAgreesWithTheMachinesTrueClock) {
  // A clock some seconds ahead, at whatever phase the simulator happened to start.
  StartSim({"--machines", "1", "--clock", "1:2030-01-01T00:00:00"});
  for (int round = 0; round < 3; ++round) {
    const KivrtcRun run = Run({"offset", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<double> measured = JsonNumber(run.out, "offset_ms");
    const std::optional<double> uncertainty = JsonNumber(run.out, "uncertainty_ms");
    const std::optional<double> truth = TrueOffsetMs(Trace());
    ASSERT_TRUE(measured && uncertainty && truth) << run.out;
    EXPECT_GT(*measured, 1e8);  // years ahead
    EXPECT_NEAR(*measured, *truth, *uncertainty + MeasureSlackMs) << run.out;
  }
}

TEST_F(KivrtcProgram, SyncStartsTheMachinesSecondWithThePcs) {
  StartSim({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  const KivrtcRun run = Run({"sync", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"before_ms\":null,\"before_uncertainty_ms\":null,\"set\":true,"),
            std::string::npos)
      << run.out;
  const std::optional<double> residual = JsonNumber(run.out, "residual_ms");
  const std::optional<double> truth = TrueOffsetMs(Trace());
  const std::optional<double> uncertainty = JsonNumber(run.out, "residual_uncertainty_ms");
  ASSERT_TRUE(residual && truth && uncertainty) << run.out;
  EXPECT_LT(std::fabs(*truth), SetToleranceMs);
  EXPECT_NEAR(*residual, *truth, *uncertainty + MeasureSlackMs);
  // Once, or twice when a stall of this machine made the first miss.
  int sets = static_cast<int>(JsonNumber(run.out, "sets").value_or(0));
  EXPECT_TRUE(sets == 1 || sets == 2) << run.out;
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), sets);

  // Within the limit nothing is set.
  const KivrtcRun again = Run({"sync", "--if-off", "50"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(
      Matches(again.out, "USB000 *: offset *+.### ms */- +.### ms; within limit, not set\n"))
      << again.out;
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), sets);

  // The window's point of the second leaves the machine 0.7 s behind.
  const KivrtcRun late = Run({"sync", "--phase", "700", "--json"});
  ASSERT_EQ(late.exitCode, 0) << late.err;
  const std::optional<double> lateResidual = JsonNumber(late.out, "residual_ms");
  const std::optional<double> lateTruth = TrueOffsetMs(Trace());
  const std::optional<double> lateUncertainty = JsonNumber(late.out, "residual_uncertainty_ms");
  ASSERT_TRUE(lateResidual && lateTruth && lateUncertainty);
  EXPECT_NEAR(*lateTruth, -700.0, SetToleranceMs);
  EXPECT_NEAR(*lateResidual, *lateTruth, *lateUncertainty + MeasureSlackMs);
  sets += static_cast<int>(JsonNumber(late.out, "sets").value_or(0));

  // And beyond the limit it is set again.
  const KivrtcRun back = Run({"sync", "--if-off", "100", "--json"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_NEAR(JsonNumber(back.out, "before_ms").value_or(0), -700.0, SetToleranceMs) << back.out;
  EXPECT_LT(std::fabs(TrueOffsetMs(Trace()).value_or(99)), SetToleranceMs);
  sets += static_cast<int>(JsonNumber(back.out, "sets").value_or(0));
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), sets);
}

TEST_F(KivrtcProgram, RepliesInPiecesAndAfterEmptyReadsAreTakenWhole) {
  StartSim(PieceMachines);
  ExpectRepliesInPiecesTakenWhole(
      [&](std::vector<std::string> args) { return Run(std::move(args)); });
}

TEST_F(KivrtcProgram, DiagnoseReportsTheExchangesReadByReadAndNoPassword) {
  StartSim(DiagnoseMachines);
  const std::vector<std::string> password = {std::string("KIV_CLOCK_SET_PASSWORD=") +
                                             DiagnosePassword};
  const KivrtcRun text = Run({"diagnose"}, password);
  ExpectDiagnosisText(text, 3, 3);
  EXPECT_TRUE(Matches(text.out,
                      "*\nsystem      *; Linux *\nwall clock  clock_gettime(CLOCK_REALTIME), "
                      "precise; *"))
      << text.out;
  ExpectDiagnosisJson(Run({"diagnose", "--json"}, password));
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), 0);
}

TEST_F(KivrtcProgram, ResetOnlyWithYes) {
  StartSim({"--machines", "1"});
  const KivrtcRun refused = Run({"reset"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("confirm with --yes"), std::string::npos);
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), 0);

  const KivrtcRun reset = Run({"reset", "--yes"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_NE(reset.out.find(": reset to 2001-01-01T00:00:00"), std::string::npos);
  EXPECT_EQ(CountInTrace(Trace(), "set 2001-01-01 00:00:00"), 1);
  const KivrtcRun read = Run({"read"});
  EXPECT_NE(read.out.find(": 2001-01-01T00:00:0"), std::string::npos) << read.out;
}

TEST_F(KivrtcProgram, SeveralMachinesNeedASelection) {
  StartSim({"--machines", "2"});
  const KivrtcRun unselected = Run({"sync"});
  EXPECT_EQ(unselected.exitCode, 2);
  EXPECT_EQ(unselected.err,
            "kivrtc: several machines found; choose one with --machine or use "
            "--all:\n  USB000 " +
                sim.NodePath(0) + " serial SIM0001\n  USB001 " + sim.NodePath(1) +
                " serial SIM0002\n");
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), 0);

  for (const std::string& wanted :
       {std::string("SIM0002"), std::string("1"), sim.NodePath(1), std::string("KIV-RTC-SIM-2")}) {
    const KivrtcRun read = Run({"read", "--machine", wanted});
    EXPECT_EQ(read.exitCode, 0) << wanted << ": " << read.err;
    EXPECT_TRUE(read.out.starts_with("USB001 ")) << wanted << ": " << read.out;
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 1) << read.out;
  }
  const KivrtcRun unknown = Run({"read", "--machine", "SIM0009"});
  EXPECT_EQ(unknown.exitCode, 3);
  EXPECT_NE(unknown.err.find("no machine matches \"SIM0009\""), std::string::npos);

  const KivrtcRun all = Run({"sync", "--all", "--json"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  const std::vector<double> sets = JsonNumbers(all.out, "sets");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(CountInTrace(Trace(), "SetRTCDirect"), static_cast<int>(sets[0] + sets[1]));
  const std::size_t second = all.out.find("\"port\":1");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(std::fabs(JsonNumber(all.out, "residual_ms").value_or(99)), SetToleranceMs) << all.out;
  EXPECT_LT(std::fabs(JsonNumber(all.out, "residual_ms", second).value_or(99)), SetToleranceMs)
      << all.out;
}

TEST_F(KivrtcProgram, FailingMachinesEndInTimeWithTheirOwnErrors) {
  const struct {
    const char* fault;
    std::vector<std::string> command;
    int exitCode;
    const char* error;
    double seconds;  // at most
  } cases[] = {
      {"no-reply", {"read"}, 1, "the machine does not answer", 2.0},
      {"no-reply", {"sync"}, 1, "the machine does not answer", 2.0},
      {"bad-crc", {"offset"}, 1, "the machine does not answer", 2.0},
      {"bad-seq", {"read"}, 1, "the machine does not answer", 2.0},
      {"weekday-255", {"read"}, 4, "the machine's clock has failed (weekday 255) at ", 2.0},
      {"weekday-255=3", {"offset"}, 4, "the machine's clock has failed (weekday 255)", 2.0},
      {"frozen", {"offset"}, 1, "the machine's clock does not advance", 3.0},
      {"other-password", {"sync"}, 1, "the machine refused the ClockSetPassword", 3.0},
      {"other-password", {"reset", "--yes"}, 1, "the machine refused the ClockSetPassword", 2.0},
      // unplugged in the middle of the boundary search after the set: said as unplugged
      {"unplug-after-requests=8",
       {"sync"},
       1,
       "the machine was unplugged (the clock was set)",
       4.0},
      // replies that take most of their limit (and keep clear of it on a loaded machine): set,
      // but the residual cannot be told finely
      {"delay=450", {"sync"}, 1, "the residual could not be measured finely enough: ", 5.0},
  };
  for (const auto& c : cases) {
    SimProcess faulty;
    ASSERT_TRUE(faulty.Start(
        {.args = {"--machines", "1", "--fault", std::string("1:") + c.fault}, .env = UtcEnv}))
        << faulty.Error();
    std::vector<std::string> env = UtcEnv;
    env.push_back("KIV_RTC_SYSROOT=" + faulty.Sysroot());
    std::vector<std::string> args = c.command;
    args.push_back("--json");
    const KivrtcRun run = RunKivrtc(args, env);
    SCOPED_TRACE(std::string(c.fault) + " " + c.command[0]);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_LT(run.seconds, c.seconds);
    // The report stays one JSON object however the machine failed.
    EXPECT_TRUE(run.out.starts_with("{\"kivrtc\":1,")) << run.out;
    EXPECT_NE(run.out.find("\"ok\":false"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

// Replies slow but within their 500 ms limit: no command passes its overall limit, which the
// manual page and docs/dev/kivrtc.md state (plus the process's own start).
TEST_F(KivrtcProgram, SlowRepliesStayWithinEachCommandsLimit) {
  StartSim({"--machines", "2", "--fault", "*:delay=450"});
  const struct {
    std::vector<std::string> command;
    double limitSeconds;
  } cases[] = {
      {{"read", "--all"}, 0.5},
      {{"list"}, 1.0},
      {{"offset", "--all"}, 2.5},
      {{"sync", "--all"}, 4.5},
      {{"sync", "--all", "--if-off", "5"}, 7.0},
      {{"reset", "--all", "--yes"}, 3.0},
  };
  for (const auto& c : cases) {
    const KivrtcRun run = Run(c.command);
    EXPECT_LT(run.seconds, c.limitSeconds + 0.3) << c.command[0] << ": " << run.err;
    // Each ends with an answer: done, or the machine's own failure.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << c.command[0] << ": " << run.err;
  }
}

// The environment that preloads the shim which steps kivrtc's wall clock afterMs into the run.
std::vector<std::string> SteppedClockEnv(int afterMs, long long byMs) {
  // A sanitizer build wants its runtime first; the shim only wraps one libc call.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" WALL_STEP_SHIM, "KIV_TEST_STEP_AFTER_MS=" + std::to_string(afterMs),
          "KIV_TEST_STEP_BY_MS=" + std::to_string(byMs),
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

// The PC's wall clock stepped in the middle of a run (by a shim preloaded into kivrtc alone):
// every wait runs on the steady clock, and a measurement that saw the step is taken again.
TEST_F(KivrtcProgram, AStepOfThePcClockNeitherHangsNorMisleads) {
  StartSim({"--machines", "1"});
  const auto stepped = [&](const std::vector<std::string>& args, int afterMs, long long byMs) {
    return Run(args, SteppedClockEnv(afterMs, byMs));
  };
  // Forward 5 s during an offset: the machine is 5 s behind the stepped clock, and advances.
  for (int round = 0; round < 3; ++round) {
    const KivrtcRun offset = stepped({"offset", "--json"}, 200 + 250 * round, 5000);
    ASSERT_EQ(offset.exitCode, 0) << offset.err;
    EXPECT_NEAR(JsonNumber(offset.out, "offset_ms").value_or(0), -5000.0, 5.0) << offset.out;
    EXPECT_LT(offset.seconds, 2.8);
  }
  // Back an hour during a sync: the set follows the PC's clock as it then reads, and the run
  // ends in time.
  const KivrtcRun sync = stepped({"sync", "--json"}, 100, -3600000);
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_LT(sync.seconds, 4.8);
  EXPECT_LT(std::fabs(JsonNumber(sync.out, "residual_ms").value_or(99)), SetToleranceMs)
      << sync.out;
  EXPECT_NEAR(TrueOffsetMs(Trace()).value_or(0), -3600000.0, SetToleranceMs);
}

TEST_F(KivrtcProgram, AFrozenMachineEndsInTimeThoughThePcClockGoesBack) {
  StartSim({"--machines", "1", "--fault", "1:frozen"});
  const KivrtcRun run = Run({"offset"}, SteppedClockEnv(300, -3600000));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the machine's clock does not advance"), std::string::npos) << run.err;
  EXPECT_LT(run.seconds, 2.8);
}

TEST_F(KivrtcProgram, ListShowsWhichMachinesAnswer) {
  StartSim({"--machines", "2", "--fault", "2:no-reply"});
  const KivrtcRun run = Run({"list", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"state\":\"answers\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"failure\":\"no-answer\",\"error\":\"the machine does not answer\","
                         "\"state\":\"no-answer\",\"reason\":null,\"device_id\":null"),
            std::string::npos)
      << run.out;
  // Both are asked at once: one silent machine costs one reply time limit, not more.
  EXPECT_LT(run.seconds, 1.5);
}

TEST_F(KivrtcProgram, OddMachineTextsPrintSafely) {
  StartSim({"--machines", "1", "--id", "1:KIV\x1b[31m\xff\x01", "--name", "1:caf\xc3\xa9\t1"});
  const KivrtcRun text = Run({"list"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("  device ID  $'KIV\\x1b[31m\\xff\\x01'\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  name       $'caf\xc3\xa9\\x091'\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  const KivrtcRun json = Run({"list", "--json"});
  EXPECT_NE(json.out.find("\"device_id\":\"KIV\\u001b[31m\\ufffd\\u0001\","), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\":\"caf\xc3\xa9\\u00091\""), std::string::npos) << json.out;
  // And the device ID selects the machine as it is.
  const KivrtcRun read = Run({"read", "--machine", "KIV\x1b[31m\xff\x01"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
}

// A machine whose port another program holds is in use, said so at once (not a silent
// machine, no hang); with --wait it is taken as soon as the other lets go.
TEST_F(KivrtcProgram, AHeldPortIsInUseAndWaitTakesItWhenItComesFree) {
  StartSim({"--machines", "1"});
  // Hold the machine's one connection, as another program would.
  int holder = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sim.NodePath(0).c_str());
  ASSERT_EQ(::connect(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const KivrtcRun run = Run({"read", "--json"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(": it is in use. Another program holds the port: the window kivRtcUtil, "
                         "another kivrtc"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("\"failure\":\"in-use\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"state\":\"in-use\",\"clock\":null"), std::string::npos) << run.out;
  EXPECT_LT(run.seconds, 2.0);
  const KivrtcRun list = Run({"list"});
  EXPECT_TRUE(list.out.starts_with("USB000 " + sim.NodePath(0) + ": in use\n  why        Cannot "))
      << list.out;

  // Let go a second into a wait of 10.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::close(holder);
    holder = -1;
  });
  const KivrtcRun waited = Run({"read", "--wait", "10"});
  release.join();
  EXPECT_EQ(waited.exitCode, 0) << waited.err;
  EXPECT_GE(waited.seconds, 0.9);
  EXPECT_LT(waited.seconds, 3.0);
}

TEST_F(KivrtcProgram, AStateHeldByAStuckWriterDoesNotStopTheSet) {
  StartSim({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  TempDirectory states("kiv-held-state");
  // Another writer holds the machine's state until the set has gone out.
  const std::string lockPath = states.Path() + "/machine-SIM0001.state.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const KivrtcRun run = RunKivrtc({"sync", "--json", "--state-dir", states.Path()},
                                  {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim.Sysroot(),
                                   "XDG_CONFIG_HOME=" + sim.Sysroot() + "/no-config"},
                                  [&](pid_t) {
                                    const auto until =
                                        std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                    while (CountInTrace(Trace(), "SetRTCDirect") == 0 &&
                                           std::chrono::steady_clock::now() < until)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    ::close(lock);
                                  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"set\":true"), std::string::npos) << run.out;
  EXPECT_LT(std::fabs(TrueOffsetMs(Trace()).value_or(99)), SetToleranceMs);
  // The announcement gave up and said so; the set itself is kept once the state is free.
  EXPECT_NE(run.err.find("for longer than 1000 ms"), std::string::npos) << run.err;
  const std::string text = test::FileText(states.Path() + "/machine-SIM0001.state");
  EXPECT_NE(text.find("sync"), std::string::npos) << text;
}

TEST_F(KivrtcProgram, PasswordComesFromAPrivateFileOrTheEnvironment) {
  const std::string directory = ::testing::TempDir();
  const std::string file = directory + "/kivrtc-password";
  {
    std::ofstream out(file);
    out << "other secret\nsecond line\n";
  }
  StartSim({"--machines", "1", "--password-file", file});

  ::chmod(file.c_str(), 0644);
  const KivrtcRun open = Run({"sync", "--password-file", file});
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_NE(open.err.find("cannot be used: other users may read it"), std::string::npos)
      << open.err;

  ::chmod(file.c_str(), 0600);
  const KivrtcRun fromFile = Run({"sync", "--password-file", file});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;

  const KivrtcRun fromEnv = Run({"reset", "--yes"}, {"KIV_CLOCK_SET_PASSWORD=other secret"});
  EXPECT_EQ(fromEnv.exitCode, 0) << fromEnv.err;

  const KivrtcRun wrong = Run({"reset", "--yes"});  // the default is not this machine's
  EXPECT_EQ(wrong.exitCode, 1);

  const KivrtcRun missing = Run({"sync", "--password-file", directory + "/none"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("/none cannot be used: No such file or directory."), std::string::npos)
      << missing.err;

  // Several files: the first that exists counts (as the units give the site's file, then the
  // packaged default); one that exists and cannot be used is refused, never passed over.
  const KivrtcRun fallBack =
      Run({"sync", "--password-file", directory + "/none", "--password-file", file});
  EXPECT_EQ(fallBack.exitCode, 0) << fallBack.err;
  const std::string open644 = directory + "/kivrtc-password-open";
  std::ofstream(open644) << "other secret\n";
  ::chmod(open644.c_str(), 0644);
  const KivrtcRun notPassedOver =
      Run({"sync", "--password-file", open644, "--password-file", file});
  EXPECT_EQ(notPassedOver.exitCode, 2);
  EXPECT_NE(notPassedOver.err.find("kivrtc-password-open cannot be used: other users may read it"),
            std::string::npos)
      << notPassedOver.err;
  ::unlink(open644.c_str());
  const KivrtcRun noneThere = Run(
      {"sync", "--password-file", directory + "/none", "--password-file", directory + "/none2"});
  EXPECT_EQ(noneThere.exitCode, 2);
  EXPECT_NE(noneThere.err.find("/none2 cannot be used: No such file or directory."),
            std::string::npos)
      << noneThere.err;

  const KivrtcRun tooLong = Run({"sync"}, {"KIV_CLOCK_SET_PASSWORD=123456789012345678901"});
  EXPECT_EQ(tooLong.exitCode, 2);
  EXPECT_EQ(tooLong.err,
            "kivrtc: The setting ClockSetPassword is refused: it must be ASCII text "
            "of at most 20 characters.\n");

  // The window's settings file serves too, and a broken one is refused, not passed over.
  const std::string config = directory + "/kivrtc-config";
  ::mkdir(config.c_str(), 0700);
  ::mkdir((config + "/kivRtcUtil").c_str(), 0700);
  const std::string settings = config + "/kivRtcUtil/kivRtcUtil.conf";
  std::ofstream(settings) << "[General]\nClockSetPassword=\"other secret\"\n";
  const KivrtcRun fromSettings = Run({"reset", "--yes"}, {"XDG_CONFIG_HOME=" + config});
  EXPECT_EQ(fromSettings.exitCode, 0) << fromSettings.err;
  std::ofstream(settings) << "[General\nClockSetPassword=\"other secret\"\n";
  const KivrtcRun broken = Run({"reset", "--yes"}, {"XDG_CONFIG_HOME=" + config});
  EXPECT_EQ(broken.exitCode, 2);
  EXPECT_NE(broken.err.find("kivRtcUtil.conf cannot be used: line 1"), std::string::npos)
      << broken.err;
  ::unlink(settings.c_str());
  ::rmdir((config + "/kivRtcUtil").c_str());
  ::rmdir(config.c_str());
  // Nothing ever prints a password.
  for (const KivrtcRun* run : {&open, &fromFile, &fromEnv, &wrong, &missing, &fallBack,
                               &notPassedOver, &noneThere, &tooLong, &fromSettings, &broken}) {
    EXPECT_EQ(run->out.find("other secret"), std::string::npos);
    EXPECT_EQ(run->err.find("other secret"), std::string::npos);
    EXPECT_EQ(run->err.find("123456789012345678901"), std::string::npos);
  }
  ::unlink(file.c_str());
}

TEST_F(KivrtcProgram, BadUsageSaysSoInTheReportToo) {
  StartSim({"--machines", "1"});
  const KivrtcRun run = Run({"sync", "--phase", "1200", "--json"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--phase needs"), std::string::npos);
  EXPECT_NE(run.out.find("\"exit_code\":2,\"error\":\"--phase needs"), std::string::npos)
      << run.out;
  const KivrtcRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: kivrtc COMMAND")) << help.out;
  EXPECT_TRUE(Matches(Run({"--version"}).out, "kivrtc +.+\n"));
}

}  // namespace
}  // namespace kiv::test
