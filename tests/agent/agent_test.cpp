// The agent's plain parts: its log's bound, its command line, and its check, which is kivrtc's
// own sync run in process against kiv-rtc-sim (the Windows program is tested under Wine).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/agent_checks.h"
#include "agent/agent_log.h"
#include "cli/exit_codes.h"
#include "cli/run.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"

namespace kiv::agent {
namespace {

// A file that is not there counts as 0 bytes. Without the check, file_size's error value, the
// largest uintmax_t, would spoil the sums and comparisons made before the first rotation.
std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Writes numbered lines through one AgentLog per case and measures both of its files after each
// write, so that a bound broken only for a moment around a rotation is still caught. In the first
// case a line takes 12 bytes with its line break, so a file of 512 bytes holds at most 42 of the
// 500 lines and the log has to rotate many times.
TEST(AgentLogTest, DrivenPastItsBoundItNeverHoldsMoreAndKeepsTheNewestLines) {
  const struct {
    std::uintmax_t bound;
    std::size_t lineLength;
    int lines;
  } cases[] = {
      {1024, 10, 500},                 // many rotations of short lines
      {1024, 600, 20},                 // lines longer than half the bound are cut
      {AgentLogMaxBytes, 150, 20000},  // the real bound, driven about three times past it
      {AgentLogMaxBytes, 5000, 600},   // lines cut at AgentLogLineMax
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, since files left by the case before would count towards its
    // sizes.
    test::TempDirectory directory("kiv-agent-log");
    const std::filesystem::path path = directory.Path() + "/agent.log";
    AgentLog log(path, c.bound);
    std::uintmax_t largest = 0;
    for (int i = 0; i < c.lines; ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      // Pads with dots up to the case's length. The max keeps the number whole if lineLength is
      // shorter than the text, because the search for the last line depends on it.
      line.resize(std::max(line.size(), c.lineLength), '.');
      ASSERT_TRUE(log.Write(line));
      largest = std::max(largest, SizeOf(path) + SizeOf(log.OlderPath()));
      // Each file may hold half the bound, which is what keeps the two together within it: 512
      // bytes each for a bound of 1024.
      ASSERT_LE(SizeOf(path), c.bound / 2) << c.bound << " " << i;
      ASSERT_LE(SizeOf(log.OlderPath()), c.bound / 2) << c.bound << " " << i;
    }
    EXPECT_LE(largest, c.bound);
    EXPECT_GT(SizeOf(log.OlderPath()), 0u) << "it rotated";
    const std::string text = test::FileText(path.string());
    const std::string last = "line " + std::to_string(c.lines - 1) + " ";
    EXPECT_NE(text.find(last), std::string::npos) << c.bound;
    EXPECT_TRUE(text.ends_with("\r\n"));
    // The longest text a line may keep: its own length, the log's line limit, or half the bound
    // less two bytes for the line break. For a bound of 1024 the last is 1024 / 2 - 2 = 510, so a
    // line of 600 has to be cut.
    const std::size_t longest = std::min<std::size_t>(
        {c.lineLength, AgentLogLineMax, static_cast<std::size_t>(c.bound / 2 - 2)});
    // The position of the first line break is the length of the first line in the file. With no
    // line break at all, find gives npos and the check fails too.
    EXPECT_LE(text.find("\r\n"), longest) << "a line is cut to fit";
  }
}

// Both log files are over the 512 bytes that one file may hold, though the 600 bytes of the
// current one are under the whole bound of 1024. The constructor alone has to remove them, before
// anything is written, and must leave the other file in the directory as it is.
TEST(AgentLogTest, FilesLeftTooLargeGoAndLineBreaksStayInTheirLine) {
  test::TempDirectory directory("kiv-agent-log");
  const std::filesystem::path path = directory.Path() + "/agent.log";
  std::ofstream(path) << std::string(600, 'x');
  std::ofstream(directory.Path() + "/agent.log.1") << std::string(3000, 'y');
  std::ofstream(directory.Path() + "/other.txt") << "the user's";
  AgentLog log(path, 1024);
  EXPECT_FALSE(std::filesystem::exists(log.OlderPath()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Each line break inside the message becomes one space, so one Write stays one line and only the
  // log's own ending breaks it.
  ASSERT_TRUE(log.Write("one\ntwo\rthree"));
  EXPECT_EQ(test::FileText(path.string()), "one two three\r\n");
  EXPECT_EQ(test::FileText(directory.Path() + "/other.txt"), "the user's");
}

TEST(AgentOptionsTest, TakesThePasswordFileAndStop) {
  const struct {
    std::vector<std::string> arguments;
    bool help;
    bool stop;
    bool removeLog;
    std::optional<std::string> passwordFile;
    const char* error;  // the start of the error, or empty
  } cases[] = {
      {{}, false, false, false, std::nullopt, ""},
      {{"--password-file", "C:\\p.txt"}, false, false, false, "C:\\p.txt", ""},
      {{"--password-file=p"}, false, false, false, "p", ""},
      {{"--stop"}, false, true, false, std::nullopt, ""},
      {{"--stop", "--remove-log"}, false, true, true, std::nullopt, ""},
      {{"--remove-log"}, false, false, true, std::nullopt, "--remove-log belongs to --stop"},
      {{"--password-file"}, false, false, false, std::nullopt, "--password-file needs a file"},
      {{"--password-file="}, false, false, false, std::nullopt, "--password-file needs a file"},
      {{"--password", "x"}, false, false, false, std::nullopt, "unknown argument --password"},
      {{"sync"}, false, false, false, std::nullopt, "unknown argument sync"},
      {{"--help"}, true, false, false, std::nullopt, ""},
      {{"-h"}, true, false, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const AgentOptions o = ParseAgentOptions(c.arguments);
    const std::string what = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(o.help, c.help) << what;
    EXPECT_EQ(o.stop, c.stop) << what;
    EXPECT_EQ(o.removeLog, c.removeLog) << what;
    EXPECT_EQ(o.passwordFile, c.passwordFile) << what;
    EXPECT_TRUE(o.error.starts_with(c.error)) << what << ": " << o.error;
    EXPECT_EQ(o.error.empty(), std::string(c.error).empty()) << what;
  }
}

TEST(AgentCheckTest, AsksKivrtcForItsMeasuredSync) {
  AgentOptions options;
  EXPECT_EQ(CheckArguments({"time changed", {}}, options),
            (std::vector<std::string>{"sync", "--if-off", "10", "--wait", "30", "--all"}));
  options.passwordFile = "pw";
  EXPECT_EQ(CheckArguments({"plugged in", "\\\\?\\USB#VID_5E2D"}, options),
            (std::vector<std::string>{"sync", "--if-off", "10", "--wait", "30", "--machine",
                                      "\\\\?\\USB#VID_5E2D", "--password-file", "pw"}));
}

// Builds one machine's result. Without beforeMs there is no first measurement; residualMs also
// marks the clock as set, once. The fixed margins 0.1 and 0.05 appear in the expected lines as
// "+/- 0.100 ms" and "+/- 0.050 ms". The port must be a single digit, or the label would not have
// three.
cli::MachineResult SyncedMachine(int port, std::optional<double> beforeMs,
                                 std::optional<double> residualMs) {
  cli::MachineResult r;
  r.info.portNumber = port;
  r.info.label = "USB00" + std::to_string(port);
  r.info.node = "/dev/usb/lp" + std::to_string(port);
  if (beforeMs) r.sync.before = cli::OffsetMeasure{*beforeMs, 0.1};
  if (residualMs) {
    r.sync.set = true;
    r.sync.sets = 1;
    r.sync.residual = cli::OffsetMeasure{*residualMs, 0.05};
  }
  return r;
}

// Compares whole lists, so order counts as well as text: interfaces left out, then notes without
// their "kivrtc: " prefix, then machines, with failed ones ahead of the rest. Line breaks inside
// one error become "; ", which keeps it a single message.
TEST(AgentCheckTest, ResultLinesAreOnePerMessageInTheReportsOrder) {
  cli::MachineResult silent = SyncedMachine(1, std::nullopt, std::nullopt);
  silent.failure = {"no-answer", "", "the machine does not answer"};
  // Failed after a set: its line has to say that the clock was changed, unlike that of the silent
  // machine.
  cli::MachineResult setButOff = SyncedMachine(2, 30.0, 4.0);
  setButOff.failure = {"missed", "", "the residual is beyond the tolerance"};
  const struct {
    const char* what;
    cli::RunResults run;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", {cli::Command::Sync, {}, {}, "", "", 0}, {}},
      {"in step",
       {cli::Command::Sync, {SyncedMachine(0, 1.0, std::nullopt)}, {}, "", "", 0},
       {"USB000 /dev/usb/lp0: offset +1.000 ms +/- 0.100 ms; within limit, not set"}},
      {"failures before the report, whatever the machines' order",
       {cli::Command::Sync, {SyncedMachine(0, 2000.0, 0.2), silent, setButOff}, {}, "", "", 1},
       {"USB001 /dev/usb/lp1: the machine does not answer",
        "USB002 /dev/usb/lp2: the residual is beyond the tolerance (the clock was set)",
        "USB000 /dev/usb/lp0: offset +2000.000 ms +/- 0.100 ms; set; residual +0.200 ms +/- "
        "0.050 ms"}},
      {"an error of several lines is one",
       {cli::Command::Sync,
        {},
        {},
        "no machine matches \"x\"; found:\n  USB000 serial a\n  USB001 serial b",
        "",
        3},
       {"no machine matches \"x\"; found:; USB000 serial a; USB001 serial b"}},
      {"left out, notes, then the machines",
       {cli::Command::Sync,
        {SyncedMachine(0, 1.0, std::nullopt)},
        {{"\\\\?\\usb#vid_5e2d&pid_a001#long", LeftOutInterface::Why::TableFull, ""}},
        "",
        "kivrtc: drift not kept: no home\nkivrtc: the PC's clock is not synchronised\n",
        0},
       {"left out \\\\?\\usb#vid_5e2d&pid_a001#long: no room is left in the port table",
        "drift not kept: no home", "the PC's clock is not synchronised",
        "USB000 /dev/usb/lp0: offset +1.000 ms +/- 0.100 ms; within limit, not set"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultLines(c.run), c.lines) << c.what;
}

// The check's lines about machines; a note on the PC's own clock depends on the host.
std::vector<std::string> MachineLines(const CheckOutcome& outcome) {
  std::vector<std::string> lines;
  for (const auto& line : outcome.lines)
    if (line.find("the PC's clock is not synchronised") == std::string::npos) lines.push_back(line);
  return lines;
}

TEST(AgentCheckTest, SetsAMachineThatIsOffAndThenLeavesItAlone) {
  test::TempDirectory state("kiv-agent-state");
  ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "1", "--clock", "1:2020-02-02T02:02:02"},
                         .env = {"TZ=UTC"},
                         .trace = true}))
      << sim.Error();
  ::setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  const auto platform = cli::MakeSystemPlatform();
  SystemClock localTime;
  const cli::RunEnvironment environment{*platform, SystemPcClock(), localTime, nullptr, nullptr};
  const AgentOptions options;

  const CheckOutcome check = RunCheck({"start", {}}, options, environment);
  EXPECT_EQ(check.exitCode, cli::ExitSuccess);
  const std::vector<std::string> set = MachineLines(check);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].find(" start: USB000 "), std::string::npos) << set[0];
  EXPECT_NE(set[0].find("/dev/usb/lp0: offset "), std::string::npos) << set[0];
  EXPECT_NE(set[0].find("; set; residual "), std::string::npos) << set[0];
  const std::optional<double> truth = test::TrueOffsetsMs(sim.TracePath(), 1)[1];
  ASSERT_TRUE(truth);
  EXPECT_LT(std::fabs(*truth), 5.0);

  // A loaded machine may make the first sync send its set twice; the second check adds none.
  const int setsSoFar = test::CountInTrace(sim.TracePath(), "SetRTCDirect");
  EXPECT_GE(setsSoFar, 1);
  EXPECT_LE(setsSoFar, 2);

  const CheckOutcome again = RunCheck({"plugged in", "SIM0001"}, options, environment);
  EXPECT_EQ(again.exitCode, cli::ExitSuccess);
  const std::vector<std::string> left = MachineLines(again);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find(" plugged in SIM0001: USB000 "), std::string::npos) << left[0];
  EXPECT_NE(left[0].find("within limit, not set"), std::string::npos) << left[0];
  EXPECT_EQ(test::CountInTrace(sim.TracePath(), "SetRTCDirect"), setsSoFar);

  const CheckOutcome none = RunCheck({"plugged in", "/dev/usb/lp9"}, options, environment);
  EXPECT_EQ(none.exitCode, cli::ExitNoMachine);
  ASSERT_EQ(none.lines.size(), 1u);
  EXPECT_NE(none.lines[0].find(": no machine matches \"/dev/usb/lp9\"; found:; USB000"),
            std::string::npos)
      << none.lines[0];
  ::unsetenv("KIV_RTC_SYSROOT");
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kiv::agent
