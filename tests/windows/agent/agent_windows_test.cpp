// kivrtc-agent.exe under Wine against kiv-rtc-sim.exe --register: started from the Run key by
// wineboot (a new session), it sets a machine that is off and leaves one that is not; a
// WM_TIMECHANGE makes it check every machine; a second agent ends at once; its log keeps its
// bound. The simulator's trace tells each machine's true clock. Runs on a display (with-xvfb.sh):
// broadcasts reach only top-level windows, which Wine makes only with a display.
#include <windows.h>
// After windows.h, which they build on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_checks.h"
#include "agent/agent_log.h"
#include "kiv/version.h"
#include "platform/wide_text.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/file_text.h"
#include "tests/windows/kivrtc_environment_windows.h"
#include "tests/windows/sim_process_windows.h"

namespace kiv::test {
namespace {

using Clock = std::chrono::steady_clock;

// A set lands this close to its instant under Wine, where a wake-up can be some milliseconds
// late while other builds share the machine (as for kivrtc.exe's own tests).
constexpr double SetToleranceMs = 25.0;
// Waits for the agent; generous, since Wine starts programs slowly under load.
constexpr DWORD LogWaitMs = 30000;
constexpr DWORD ProgramLimitMs = 30000;
constexpr char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char RunValue[] = "kivRtcUtil agent";

std::string Environment(const char* name) {
  char value[MAX_PATH]{};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? value : "";
}

std::uintmax_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Runs a program to its end (within the limit); its exit code, or -1.
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             double* seconds = nullptr) {
  PROCESS_INFORMATION process{};
  std::string command;
  const auto start = Clock::now();
  HANDLE nul =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const bool started = StartChild(program, args, nul, nul, process, command);
  CloseHandle(nul);
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, ProgramLimitMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 99);
  if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}

double NumberAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size());
}

// The wall-clock microseconds of the trace's first line that holds part.
std::optional<long long> TraceWallUs(const std::string& trace, const std::string& part) {
  const std::vector<std::string> lines = LinesWith(FileText(trace), part);
  if (lines.empty()) return std::nullopt;
  return std::atoll(lines.front().c_str());
}

class AgentUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent inherits wineboot's environment, and wineboot this one's.
    UseUtcAndNoUserPassword();
    log_ = Environment("LOCALAPPDATA") + "\\kivRtcUtil\\agent.log";
    ASSERT_GT(log_.size(), std::string("\\kivRtcUtil\\agent.log").size());
    CreateDirectoryA((Environment("LOCALAPPDATA") + "\\kivRtcUtil").c_str(), nullptr);
    DeleteFileA(log_.c_str());
    DeleteFileA((log_ + ".1").c_str());
    trace_ = TempDirectory() + "agent-trace-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    DeleteFileA(trace_.c_str());
  }

  void TearDown() override {
    EXPECT_EQ(RunToEnd(Agent(), {"--stop"}), 0);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, RunKey, RunValue);
    sim_.Stop();
  }

  static std::string Agent() { return WindowsPathOf(KIVRTC_AGENT_EXE); }

  void StartSim(std::vector<std::string> args) {
    args.insert(args.end(), {"--trace", trace_});
    ASSERT_TRUE(sim_.Start(args)) << sim_.Output();
  }

  // As at log-on: the Run value the installer writes, and a new session.
  void StartAtLogOn() {
    const std::string command = "\"" + Agent() + "\"";
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, RunKey, RunValue, REG_SZ, command.c_str(),
                              static_cast<DWORD>(command.size() + 1)),
              ERROR_SUCCESS);
    ASSERT_EQ(RunToEnd("wineboot.exe", {}), 0);
  }

  // Waits until the log has count lines holding part; gives them.
  std::vector<std::string> WaitForLines(const std::string& part, std::size_t count = 1,
                                        DWORD timeoutMs = LogWaitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    do {
      lines = LinesWith(FileText(log_), part);
      if (lines.size() >= count) return lines;
      Sleep(50);
    } while (Clock::now() < end);
    return lines;
  }

  std::optional<double> Truth(int machine, int machines) const {
    return TrueOffsetsMs(trace_, machines)[static_cast<std::size_t>(machine)];
  }

  WindowsSim sim_;
  std::string log_;
  std::string trace_;
};

TEST_F(AgentUnderWine, StartedAtLogOnItSetsAMachineThatIsOffAndLeavesOneThatIsNot) {
  StartSim({"--machines", "2", "--clock", "1:2020-02-02T02:02:02"});
  const auto start = Clock::now();
  StartAtLogOn();
  const std::vector<std::string> started = WaitForLines(" start: USB00", 2);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(started.size(), 2u) << FileText(log_);
  EXPECT_EQ(LinesWith(FileText(log_), std::string("agent ") + ProjectVersion + " starts (process ")
                .size(),
            1u);

  // The machine two years off is set; the one in step is left alone, and both are logged.
  const std::string& off = started[0].find("USB000") != std::string::npos ? started[0] : started[1];
  const std::string& inStep = &off == &started[0] ? started[1] : started[0];
  EXPECT_NE(off.find("; set; residual "), std::string::npos) << off;
  EXPECT_NE(inStep.find("USB001: offset "), std::string::npos) << inStep;
  EXPECT_NE(inStep.find("within limit, not set"), std::string::npos) << inStep;
  const std::optional<double> truth = Truth(1, 2);
  ASSERT_TRUE(truth);
  const double residual = NumberAfter(off, "residual ");
  std::printf(
      "agent at log-on: the set logged %.2f s after wineboot began; residual %+.3f ms, "
      "true %+.3f ms; the machine in step: %s\n",
      seconds, residual, *truth, inStep.c_str());
  EXPECT_LT(std::fabs(*truth), SetToleranceMs);
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"),
            1 + (off.find("(set twice)") != std::string::npos))
      << "only the machine that was off is set";

  // A second agent in this session ends at once and leaves the first alone.
  double secondSeconds = 0;
  EXPECT_EQ(RunToEnd(Agent(), {}, &secondSeconds), 0);
  EXPECT_LT(secondSeconds, 10.0);
  EXPECT_EQ(LinesWith(FileText(log_), " starts (process ").size(), 1u) << FileText(log_);
  std::printf("a second agent ended with 0 after %.2f s\n", secondSeconds);

  // --stop ends the first: its last line says so.
  EXPECT_EQ(RunToEnd(Agent(), {"--stop"}), 0);
  const std::vector<std::string> stops = LinesWith(FileText(log_), "agent stops");
  EXPECT_EQ(stops.size(), 1u) << FileText(log_);
  HANDLE running = OpenMutexA(SYNCHRONIZE, FALSE, "Local\\kivRtcUtil-agent");
  EXPECT_EQ(running, nullptr) << "the agent still runs";
  if (running) CloseHandle(running);
}

TEST_F(AgentUnderWine, AMachinePluggedInLaterIsSetAtOnce) {
  // Plugged in 2 s after the simulator starts, two years off; Wine announces the interface.
  StartSim(
      {"--machines", "1", "--clock", "1:2020-02-02T02:02:02", "--fault", "1:plug-after-seconds=2"});
  StartAtLogOn();
  ASSERT_EQ(WaitForLines(" start: no machine found").size(), 1u) << FileText(log_);
  ASSERT_TRUE(sim_.WaitFor("kiv-rtc-sim: plugged machine 1", 15000)) << sim_.Output();
  const auto plugged = Clock::now();
  const std::vector<std::string> arrived = WaitForLines(" plugged in ", 1, 10000);
  const double logged = std::chrono::duration<double>(Clock::now() - plugged).count();
  ASSERT_EQ(arrived.size(), 1u) << FileText(log_);
  // The set's moment from the trace: its line after the plug's.
  const std::optional<long long> plugUs = TraceWallUs(trace_, " - - plugged");
  const std::optional<long long> setUs = TraceWallUs(trace_, " SetRTCDirect ");
  ASSERT_TRUE(plugUs && setUs) << FileText(trace_);
  const double seconds = static_cast<double>(*setUs - *plugUs) / 1e6;
  EXPECT_NE(arrived[0].find("vid_5e2d&pid_a001#sim0001#"), std::string::npos) << arrived[0];
  EXPECT_NE(arrived[0].find(": USB000: offset "), std::string::npos) << arrived[0];
  EXPECT_NE(arrived[0].find("; set; residual "), std::string::npos) << arrived[0];
  const std::optional<double> truth = Truth(1, 1);
  ASSERT_TRUE(truth);
  std::printf(
      "plugged in: set %.3f s after the plug, logged (with the residual) %.2f s after it; "
      "residual %+.3f ms, true %+.3f ms\n",
      seconds, logged, NumberAfter(arrived[0], "residual "), *truth);
  EXPECT_GT(seconds, 0.0);
  EXPECT_LT(seconds, 3.0);
  EXPECT_LE(std::fabs(*truth), 2.0);
}

TEST_F(AgentUnderWine, ATimeChangeChecksEveryMachineAndSetsTheOneAnHourOff) {
  StartSim({"--machines", "1"});
  StartAtLogOn();
  const std::vector<std::string> started = WaitForLines(" start: USB000");
  ASSERT_EQ(started.size(), 1u) << FileText(log_);
  EXPECT_NE(started[0].find("within limit, not set"), std::string::npos) << started[0];

  // The machine's clock moves an hour ahead: kivrtc.exe sets it in a zone an hour east.
  SetEnvironmentVariableA("TZ", "UTC-1");
  const int moved = RunToEnd(WindowsPathOf(KIVRTC_EXE), {"sync"});
  SetEnvironmentVariableA("TZ", "UTC");
  ASSERT_EQ(moved, 0);
  const std::optional<double> before = Truth(1, 1);
  ASSERT_TRUE(before);
  EXPECT_NEAR(*before, 3600000.0, SetToleranceMs);

  // The PC's time changed: Windows tells every top-level window.
  const auto sent = Clock::now();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  const std::vector<std::string> changed = WaitForLines(" time changed: USB000");
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_EQ(changed.size(), 1u) << FileText(log_);
  EXPECT_NEAR(NumberAfter(changed[0], "offset "), 3600000.0, SetToleranceMs) << changed[0];
  EXPECT_NE(changed[0].find("; set; residual "), std::string::npos) << changed[0];
  const std::optional<double> truth = Truth(1, 1);
  ASSERT_TRUE(truth);
  std::printf(
      "WM_TIMECHANGE: machine an hour off (true %+.1f ms), the set logged %.2f s later; residual "
      "%+.3f ms, true %+.3f ms\n",
      *before, seconds, NumberAfter(changed[0], "residual "), *truth);
  EXPECT_LT(std::fabs(*truth), SetToleranceMs);
}

// The agent's command line comes through the wide calls: a password file in a folder whose name
// the ANSI code page cannot hold is found, and its password sets the machine.
TEST_F(AgentUnderWine, APasswordFileNamedOutsideTheAnsiCodePageSetsTheMachine) {
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", "agent test secret");
  StartSim({"--machines", "1", "--clock", "1:2020-02-02T02:02:02"});
  // "kivrtc-agent-Grüße-Ωμέγα"
  const std::string folder =
      "kivrtc-agent-Gr\xc3\xbc\xc3\x9f"
      "e-\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1";
  CreateDirectoryW(WideFromUtf8(TempDirectory() + folder).c_str(), nullptr);
  {
    const PasswordFile own(folder + "\\password", "D:P(A;;FA;;;ME)", "agent test secret\r\n");
    PROCESS_INFORMATION process{};
    std::string command;
    ASSERT_TRUE(
        StartChild(Agent(), {"--password-file", own.Path()}, nullptr, nullptr, process, command));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::vector<std::string> started = WaitForLines(" start: USB000");
    ASSERT_EQ(started.size(), 1u) << FileText(log_);
    EXPECT_NE(started[0].find("; set; residual "), std::string::npos) << started[0];
    EXPECT_EQ(FileText(log_).find("secret"), std::string::npos);
    EXPECT_EQ(RunToEnd(Agent(), {"--stop"}), 0);
  }
  RemoveDirectoryW(WideFromUtf8(TempDirectory() + folder).c_str());
  EXPECT_GE(CountInTrace(trace_, "SetRTCDirect"), 1);
}

// A GUI program with nothing to show: --help goes to the output it was given; its log lives
// in the known folder, whatever %LOCALAPPDATA% says.
TEST_F(AgentUnderWine, HelpGoesToItsOutputAndTheLogToTheKnownFolder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  std::string command;
  ASSERT_TRUE(StartChild(Agent(), {"--help"}, writeEnd, writeEnd, process, command));
  CloseHandle(writeEnd);
  std::string said;
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) said.append(chunk, got);
  CloseHandle(readEnd);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, ProgramLimitMs), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(said, agent::AgentUsage);

  const std::string elsewhere = TempDirectory() + "kivrtc-not-the-local-app-data";
  const std::string local = Environment("LOCALAPPDATA");
  SetEnvironmentVariableA("LOCALAPPDATA", elsewhere.c_str());
  const int bad = RunToEnd(Agent(), {"--no-such-option"});
  SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
  EXPECT_EQ(bad, 2);
  EXPECT_NE(FileText(log_).find("unknown argument --no-such-option"), std::string::npos)
      << "not in the known folder's log " << log_;
  EXPECT_EQ(GetFileAttributesA((elsewhere + "\\kivRtcUtil").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(AgentUnderWine, TheLogStaysWithinItsBound) {
  // A log just short of its half, and an older half that someone made too large.
  const std::uintmax_t half = agent::AgentLogMaxBytes / 2;
  const std::string filler(static_cast<std::size_t>(half - 16), 'x');
  std::ofstream(log_, std::ios::binary) << filler;
  std::ofstream(log_ + ".1", std::ios::binary)
      << std::string(static_cast<std::size_t>(2 * agent::AgentLogMaxBytes), 'y');
  StartSim({"--machines", "1"});
  ASSERT_EQ(RunToEnd(Agent(), {"--password-file"}), 2) << "a command line that is not sound";
  PROCESS_INFORMATION process{};
  std::string command;
  ASSERT_TRUE(StartChild(Agent(), {}, nullptr, nullptr, process, command));
  CloseHandle(process.hThread);
  const std::vector<std::string> started = WaitForLines(" start: USB000");
  CloseHandle(process.hProcess);
  ASSERT_EQ(started.size(), 1u) << FileText(log_).substr(0, 400);

  const std::uintmax_t newer = FileSize(log_);
  const std::uintmax_t older = FileSize(log_ + ".1");
  std::printf("log after the start: agent.log %ju bytes, agent.log.1 %ju bytes (bound %ju)\n",
              newer, older, agent::AgentLogMaxBytes);
  EXPECT_LE(newer + older, agent::AgentLogMaxBytes);
  EXPECT_LE(older, half);
  // The filler moved aside when the next line would have passed the half; the too-large
  // older file went at once.
  const std::string olderText = FileText(log_ + ".1");
  EXPECT_EQ(olderText.find('y'), std::string::npos);
  EXPECT_NE(olderText.find(filler), std::string::npos);
  const std::string newerText = FileText(log_);
  EXPECT_EQ(newerText.find('x'), std::string::npos);
  EXPECT_NE(newerText.find("--password-file needs a file"), std::string::npos);
  EXPECT_NE(newerText.find("agent " + std::string(ProjectVersion) + " starts (process "),
            std::string::npos);
}

}  // namespace
}  // namespace kiv::test
