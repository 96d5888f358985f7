// kivrtc.exe under Wine against kiv-rtc-sim.exe --register: discovery through SetupAPI, the
// exchanges through overlapped I/O, the clock through GetSystemTimePreciseAsFileTime. The
// simulator's trace gives each machine's true clock.
#include <windows.h>
// After windows.h, which they build on.
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/metrics_file.h"
#include "cli/private_file.h"
#include "cli/private_file_access.h"
#include "platform/wide_text.h"
#include "port/windows_port_layer.h"
#include "protocol/command_exchange.h"
#include "settings/settings_file.h"
#include "tests/cli/kivrtc_expect.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/windows/kivrtc_environment_windows.h"
#include "tests/windows/sim_process_windows.h"

namespace kiv::test {
namespace {

// A set lands this close to its instant under Wine: a wake-up there can be some milliseconds
// late, and other builds share this machine.
constexpr double SetToleranceMs = 25.0;
// How far a measured offset may lie from the truth beyond its own stated uncertainty.
constexpr double MeasureSlackMs = 2.0;
// A run that takes longer hangs.
constexpr DWORD RunLimitMs = 30000;

// What one run of kivrtc.exe left behind. exitCode stays -1 if the pipes or the process could not
// be made, so it matches no exit code that a test expects.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// Reads until ReadFile fails, which for a pipe happens once each write handle is closed and the
// buffer is empty. The caller must therefore close its own copy of the write end first, or this
// never returns.
std::string Drain(HANDLE pipe) {
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  return text;
}

// Text mode writes CRLF; the tests compare lines.
std::string Lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

// program as Windows names it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0))
    return run;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  std::string command;
  const auto start = std::chrono::steady_clock::now();
  const bool started = StartChild(program, args, outWrite, errWrite, process, command);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    // Both pipes while it runs, so that neither fills (a diagnose report is larger than a
    // pipe's buffer).
    std::thread errReader([&] { run.err = Lines(Drain(errRead)); });
    std::thread outReader([&] { run.out = Lines(Drain(outRead)); });
    const bool ended = WaitForSingleObject(process.hProcess, RunLimitMs) == WAIT_OBJECT_0;
    if (!ended) {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    if (!ended) run.err = program + " did not end within the limit";
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    run.err = "cannot start " + command;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

ProgramRun RunKivrtcExe(const std::vector<std::string>& args) {
  return RunProgram(WindowsPathOf(KIVRTC_EXE), args);
}

std::string MachinePath(const char* product, const char* serial) {
  return std::string("\\\\?\\usb#vid_5e2d&pid_") + product + "#" + serial +
         "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

// Gives each test its own simulator and trace file. A test starts the simulator with StartSim,
// runs kivrtc.exe against it, and then checks the program's report against the trace, through
// Truth for clock offsets or CountInTrace for requests.
class KivrtcExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any child is started, because the simulator and kivrtc.exe are to run with
    // these values. It also clears a KIV_SIM_PASSWORD that an earlier test set in this same
    // process.
    UseUtcAndNoUserPassword();
    trace_ = TempDirectory() + "kivrtc-trace-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    // A trace left by an earlier run of the same test would add to the counts that tests take from
    // it.
    DeleteFileA(trace_.c_str());
  }
  // Runs also when an ASSERT ends the test early, so no simulator is left for the next test. It is
  // reached too where none was started or the test has already stopped it.
  void TearDown() override { sim_.Stop(); }

  void StartSim(std::vector<std::string> args) {
    args.insert(args.end(), {"--trace", trace_});
    ASSERT_TRUE(sim_.Start(args)) << sim_.Output();
  }
  // The result is indexed by the machine's number, which starts at 1: machine 1, shown as USB000,
  // is at [1]. An entry can be empty, so tests check it before they use it.
  std::vector<std::optional<double>> Truth(int machines) const {
    return TrueOffsetsMs(trace_, machines);
  }

  WindowsSim sim_;
  std::string trace_;
};

TEST_F(KivrtcExe, NoMachineIsItsOwnExitCode) {
  // No simulator is started here, so each of the three commands has to report that it found
  // nothing.
  ExpectNoMachineFound(RunKivrtcExe, {"list", "read", "sync"});
}

TEST_F(KivrtcExe, ListsAndReadsOneMachineWithoutADeviceNode) {
  StartSim({"--machines", "1", "--clock", "1:2024-07-19T08:30:00"});
  const ProgramRun list = RunKivrtcExe({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out,
            "USB000: answers\n"
            "  interface  " +
                MachinePath("a001", "sim0001") +
                "\n"
                "  serial     sim0001\n"
                "  device ID  KIV-RTC-SIM-1\n"
                "  name       Simulated RTC 1\n");
  const ProgramRun json = RunKivrtcExe({"list", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // A null node is what sets this platform's report apart: the machine is known by its interface
  // path alone.
  EXPECT_NE(json.out.find("\"port\":0,\"label\":\"USB000\",\"node\":null,\"interface\":"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"serial\":\"sim0001\",\"product\":\"a001\",\"ok\":true,"
                          "\"failure\":null,\"error\":null,\"state\":\"answers\",\"reason\":null,"
                          "\"device_id\":\"KIV-RTC-SIM-1\",\"name\":\"Simulated RTC 1\","
                          "\"last_sync\":null,\"drift_ppm\":null,\"drift_uncertainty_ppm\":null,"
                          "\"predicted_offset_ms\":null}"),
            std::string::npos)
      << json.out;

  const ProgramRun read = RunKivrtcExe({"read"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  // The last digit of the second is left open because the clock runs on between the simulator's
  // start and the read: 08:30:00 to 08:30:09 all pass. 19 July 2024 is a Friday, which the end of
  // the line must show.
  EXPECT_TRUE(read.out.starts_with("USB000: 2024-07-19T08:30:0")) << read.out;
  EXPECT_TRUE(read.out.ends_with(" Friday calib 0\n")) << read.out;
  std::printf("kivrtc.exe read under Wine: %.3f s from start to exit\n", read.seconds);
}

TEST_F(KivrtcExe, RepliesInPiecesAndAfterEmptyReadsAreTakenWhole) {
  StartSim(PieceMachines);
  ExpectRepliesInPiecesTakenWhole(RunKivrtcExe);
}

// As on Linux, and a fourth machine that another program holds; the system and its clocks as
// Wine gives them.
TEST_F(KivrtcExe, DiagnoseReportsTheExchangesReadByReadAndNoPassword) {
  std::vector<std::string> machines = DiagnoseMachines;
  machines[1] = "4";
  machines.insert(machines.end(), {"--fault", "4:held-open"});
  StartSim(machines);
  SetEnvironmentVariableA("KIV_CLOCK_SET_PASSWORD", DiagnosePassword);
  const ProgramRun text = RunKivrtcExe({"diagnose"});
  SetEnvironmentVariableA("KIV_CLOCK_SET_PASSWORD", nullptr);
  ExpectDiagnosisText(text, 4, 3);
  for (const char* part :
       {"; under Wine ", "\nwall clock  GetSystemTimePreciseAsFileTime, precise; ",
        "(NtQueryTimerResolution; CreateWaitableTimerExW(HIGH_RESOLUTION))\n",
        "  USB003 serial sim0004 product a004: in use: Cannot open USB003: it is in use."})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << " in\n" << text.out;
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 0);
  std::printf("kivrtc.exe diagnose of 4 machines under Wine: %.3f s\n", text.seconds);
}

// The drift state lives in %LOCALAPPDATA%\kivRtcUtil\; the metrics file is replaced whole.
TEST_F(KivrtcExe, KeepsDriftInLocalAppDataAndWritesMetrics) {
  StartSim({"--machines", "1", "--drift", "1:300"});
  char local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::string state = std::string(local) + "\\kivRtcUtil\\machine-sim0001.state";
  DeleteFileA(state.c_str());
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string metrics = std::string(temp) + "kivrtc-test.prom";
  for (int i = 0; i < 3; ++i) {
    const ProgramRun run = RunKivrtcExe({"offset", "--metrics-file", metrics});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const auto text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string kept = text(state);
  EXPECT_TRUE(kept.starts_with("kivrtc-drift 2\nserial sim0001\n")) << state << ": " << kept;
  int samples = 0;
  for (std::size_t at = kept.find("\nsample "); at != std::string::npos;
       at = kept.find("\nsample ", at + 1))
    ++samples;
  EXPECT_EQ(samples, 3) << kept;
  EXPECT_NE(text(metrics).find("kivrtc_machine_up{serial=\"sim0001\",port=\"USB000\","
                               "product=\"a001\"} 1\n"),
            std::string::npos)
      << text(metrics);
  const ProgramRun drift = RunKivrtcExe({"drift", "--json"});
  EXPECT_EQ(drift.exitCode, 0) << drift.err;
  EXPECT_NE(drift.out.find("\"samples\":3,"), std::string::npos) << drift.out;
  EXPECT_NE(drift.out.find("\"rate_ppm\":"), std::string::npos);
  DeleteFileA(metrics.c_str());
  DeleteFileA(state.c_str());
}

TEST_F(KivrtcExe, SyncStartsTheMachinesSecondWithThePcs) {
  // The clock begins decades away from the PC's, so an offset of a few milliseconds afterwards can
  // only come from the set.
  StartSim({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  const ProgramRun run = RunKivrtcExe({"sync", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::optional<double> residual = JsonNumber(run.out, "residual_ms");
  const std::optional<double> uncertainty = JsonNumber(run.out, "residual_uncertainty_ms");
  const std::optional<double> truth = Truth(1)[1];
  ASSERT_TRUE(residual && uncertainty && truth) << run.out;
  std::printf(
      "kivrtc.exe sync under Wine: residual %+.3f ms +/- %.3f ms, true %+.3f ms, %d set(s), "
      "%.3f s\n",
      *residual, *uncertainty, *truth, static_cast<int>(JsonNumber(run.out, "sets").value_or(0)),
      run.seconds);
  // The trace judges the set itself; the next check judges what the program says about it. With an
  // uncertainty of 1.5 ms, for example, the reported residual may differ from the true one by 3.5
  // ms.
  EXPECT_LT(std::fabs(*truth), SetToleranceMs);
  EXPECT_NEAR(*residual, *truth, *uncertainty + MeasureSlackMs);
  const int sets = static_cast<int>(JsonNumber(run.out, "sets").value_or(0));
  // Both one and two sets are accepted, but the number reported must be the number of SetRTCDirect
  // requests that the simulator saw.
  EXPECT_TRUE(sets == 1 || sets == 2) << run.out;
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), sets);

  // The window's point of the second leaves the machine 0.7 s behind; the text says so.
  const ProgramRun late = RunKivrtcExe({"sync", "--phase", "700"});
  ASSERT_EQ(late.exitCode, 0) << late.err;
  const std::optional<double> lateTruth = Truth(1)[1];
  ASSERT_TRUE(lateTruth);
  // A negative offset means that the machine is behind the PC. With the tolerance of 25 ms, values
  // from -725 to -675 ms pass.
  EXPECT_NEAR(*lateTruth, -700.0, SetToleranceMs);
  EXPECT_TRUE(late.out.starts_with("USB000: set; residual -")) << late.out;
}

TEST_F(KivrtcExe, TwoMachinesNeedASelectionAndSyncTogether) {
  StartSim({"--machines", "2"});
  const ProgramRun unselected = RunKivrtcExe({"read"});
  // A missing selection is a usage error, exit code 2, while a selection that matches nothing
  // exits with 3 further down. The whole message is compared, as it lists what the user can choose
  // from.
  EXPECT_EQ(unselected.exitCode, 2);
  EXPECT_EQ(unselected.err,
            "kivrtc: several machines found; choose one with --machine or use --all:\n"
            "  USB000 serial sim0001\n  USB001 serial sim0002\n");

  // Five ways to name the second machine: port number, label, serial, interface path and device
  // ID. The port number counts from 0, so "1" is USB001.
  for (const std::string& wanted : {std::string("1"), std::string("USB001"), std::string("sim0002"),
                                    MachinePath("a002", "sim0002"), std::string("KIV-RTC-SIM-2")}) {
    const ProgramRun read = RunKivrtcExe({"read", "--machine", wanted});
    EXPECT_EQ(read.exitCode, 0) << wanted << ": " << read.err;
    EXPECT_TRUE(read.out.starts_with("USB001: ")) << wanted << ": " << read.out;
    // One line of output shows that only the selected machine was read.
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 1) << read.out;
  }
  const ProgramRun unknown = RunKivrtcExe({"read", "--machine", "sim0009"});
  EXPECT_EQ(unknown.exitCode, 3);
  EXPECT_NE(unknown.err.find("no machine matches \"sim0009\""), std::string::npos) << unknown.err;

  const ProgramRun all = RunKivrtcExe({"sync", "--all", "--json"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const std::vector<std::optional<double>> truth = Truth(2);
  // The report holds both machines one after the other. The search for machine 2's numbers starts
  // at its port entry; otherwise it would find those of machine 1 again.
  const std::size_t second = all.out.find("\"port\":1");
  ASSERT_NE(second, std::string::npos) << all.out;
  for (int machine : {1, 2}) {
    const std::size_t from = machine == 1 ? 0 : second;
    const std::optional<double> residual = JsonNumber(all.out, "residual_ms", from);
    const std::optional<double> uncertainty = JsonNumber(all.out, "residual_uncertainty_ms", from);
    ASSERT_TRUE(residual && uncertainty && truth[machine]) << all.out;
    std::printf(
        "kivrtc.exe sync --all under Wine, machine %d: residual %+.3f ms +/- %.3f ms, "
        "true %+.3f ms\n",
        machine, *residual, *uncertainty, *truth[machine]);
    // Each machine is held to the same limit as in a sync of one, so setting two in one run may
    // not cost accuracy.
    EXPECT_LT(std::fabs(*truth[machine]), SetToleranceMs) << "machine " << machine;
    EXPECT_NEAR(*residual, *truth[machine], *uncertainty + MeasureSlackMs) << "machine " << machine;
  }
  std::printf("kivrtc.exe sync --all of 2 machines under Wine: %.3f s\n", all.seconds);
}

// The interface as list shows it selects its machine; a bad command line names its command
// and echoes nothing raw.
TEST_F(KivrtcExe, WhatListShowsCanBePastedAndBadArgumentsAreEscaped) {
  StartSim({"--machines", "2"});
  const ProgramRun list = RunKivrtcExe({"list"});
  const std::string head = "USB001: answers\n  interface  ";
  const std::size_t at = list.out.find(head);
  ASSERT_NE(at, std::string::npos) << list.out;
  const std::size_t from = at + head.size();
  // Cuts out the rest of the line after the label, just what a user would copy. It is checked
  // against the expected path and then handed back to --machine unchanged.
  const std::string shown = list.out.substr(from, list.out.find('\n', from) - from);
  EXPECT_EQ(shown, MachinePath("a002", "sim0002"));
  const ProgramRun read = RunKivrtcExe({"read", "--machine", shown});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(read.out.starts_with("USB001: ")) << read.out;

  // The option holds an escape character that would clear a terminal if it were printed raw. The
  // --json after it must still take effect, and the report must still name read as its command.
  const ProgramRun bad = RunKivrtcExe({"read", "--\x1b[2J", "--json"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.out.starts_with("{\"kivrtc\":1,\"command\":\"read\",")) << bad.out;
  // The message shows the option in shell quoting with the escape character spelled out as \x1b.
  // The check after it makes sure that the raw byte is nowhere in the text.
  EXPECT_NE(bad.err.find("kivrtc: unknown option $'--\\x1b[2J'\n"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find('\x1b'), std::string::npos);
}

// A report that cannot be written (here to Wine's view of /dev/full) fails the run.
TEST_F(KivrtcExe, AReportThatCannotBeWrittenFailsTheRun) {
  StartSim({"--machines", "1"});
  // Used for the file handle as well as the pipe, since the child can write to either only if it
  // inherits the handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE full = CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE errRead = nullptr, errWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  std::string command;
  // Calls StartChild directly, because RunKivrtcExe would put a pipe where standard output has to
  // be the full device.
  ASSERT_TRUE(
      StartChild(WindowsPathOf(KIVRTC_EXE), {"read", "--json"}, full, errWrite, process, command))
      << command;
  CloseHandle(full);
  // With this copy closed, the child's exit ends the Drain below. Only one pipe is read, so no
  // second thread is needed.
  CloseHandle(errWrite);
  const std::string err = Lines(Drain(errRead));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, RunLimitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(errRead);
  // The read itself can succeed here; exit code 1 has to come from the report that was lost. The
  // message goes to standard error, which still works.
  EXPECT_EQ(code, 1u) << err;
  EXPECT_NE(err.find("kivrtc: the report cannot be written to standard output"), std::string::npos)
      << err;
}

TEST_F(KivrtcExe, AWrongPasswordFailsThatMachine) {
  StartSim({"--machines", "1", "--fault", "1:other-password"});
  const ProgramRun sync = RunKivrtcExe({"sync"});
  EXPECT_EQ(sync.exitCode, 1);
  EXPECT_NE(sync.err.find("the machine refused the ClockSetPassword"), std::string::npos)
      << sync.err;
  // The refusal is checked on the machine's side too: its trace may hold no such entry after the
  // failed sync.
  EXPECT_EQ(CountInTrace(trace_, "set 20"), 0);
}

// Each failure ends the run within its time limits, with the machine's own error.
TEST_F(KivrtcExe, FailingMachinesEndInTimeWithTheirOwnErrors) {
  const struct {
    const char* fault;
    std::vector<std::string> command;
    int exitCode;
    const char* error;
    double seconds;  // at most, with Wine's start of a process
  } cases[] = {
      {"no-reply", {"read"}, 1, "the machine does not answer", 4.0},
      {"weekday-255", {"read"}, 4, "the machine's clock has failed (weekday 255) at ", 4.0},
      {"frozen", {"offset"}, 1, "the machine's clock does not advance", 5.0},
      // unplugged in the middle of the boundary search after the set: said as unplugged
      {"unplug-after-requests=8",
       {"sync"},
       1,
       "the machine was unplugged (the clock was set)",
       6.0},
  };
  for (const auto& c : cases) {
    StartSim({"--machines", "1", "--fault", std::string("1:") + c.fault});
    const ProgramRun run = RunKivrtcExe(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.fault << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string("kivrtc: USB000: ") + c.error))
        << c.fault << ": " << run.err;
    EXPECT_LT(run.seconds, c.seconds) << c.fault;
    sim_.Stop();
  }
}

// --- Older and coarser Windows clocks, through the grain shim --------------------------------

// The clocks of one kind of Windows, as the shim gives them to a program beside it (unset
// settings are left out).
struct WindowsClocks {
  const char* name;
  const char* wallUs;  // KIV_GRAIN_WALL_US: a coarse wall clock and no precise one
  const char* timer;   // KIV_GRAIN_TIMER: "plain" for no high-resolution timer
};

constexpr WindowsClocks Windows7{"Windows 7 (15.625 ms clock, plain timer)", "15625", "plain"};
constexpr WindowsClocks PlainTimer{"Windows 8 to 10 1709 (precise clock, plain timer)", nullptr,
                                   "plain"};
constexpr WindowsClocks MillisecondClock{"1 ms clock, high-resolution timer", "1000", nullptr};

// Sets the environment of the programs started while it lives.
class GrainEnvironment {
 public:
  explicit GrainEnvironment(const WindowsClocks& clocks, const std::string& log = {}) {
    Put("KIV_GRAIN_WALL_US", clocks.wallUs);
    Put("KIV_GRAIN_TIMER", clocks.timer);
    Put("KIV_GRAIN_LOG", log.empty() ? nullptr : log.c_str());
  }
  ~GrainEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironmentVariableA(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
  }
  GrainEnvironment(const GrainEnvironment&) = delete;
  GrainEnvironment& operator=(const GrainEnvironment&) = delete;

 private:
  void Put(const char* name, const char* value) {
    char old[512];
    const DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
    saved_.emplace_back(name,
                        n > 0 && n < sizeof old ? std::optional<std::string>(old) : std::nullopt);
    SetEnvironmentVariableA(name, value);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A copy of the program beside the shim as winmm.dll, in a folder of its own. Wine loads a
// program's own winmm.dll only when told, by name of the program (a child takes no
// WINEDLLOVERRIDES from its parent's environment block).
std::string BesideGrainShim(const std::string& program, const std::string& folder) {
  const std::string dir = TempDirectory() + folder + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string from = WindowsPathOf(program);
  const std::string name = from.substr(from.find_last_of('\\') + 1);
  CopyFileA(from.c_str(), (dir + name).c_str(), FALSE);
  // With its shipped settings, which it reads beside itself.
  CopyFileA((from.substr(0, from.find_last_of('\\') + 1) + ShippedSettingsName).c_str(),
            (dir + ShippedSettingsName).c_str(), FALSE);
  CopyFileA(WindowsPathOf(KIV_GRAIN_SHIM).c_str(), (dir + "winmm.dll").c_str(), FALSE);
  HKEY key = nullptr;
  const std::string path = "Software\\Wine\\AppDefaults\\" + name + "\\DllOverrides";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    static const char order[] = "native,builtin";
    RegSetValueExA(key, "winmm", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);
    RegCloseKey(key);
  }
  return dir + name;
}

// What a program finds of the clocks, with the shim's settings and without the shim.
TEST(GrainShim, ProgramsFindTheClocksOfTheWindowsItGives) {
  const std::string probe = BesideGrainShim(KIV_CLOCK_PROBE, "kiv-grains-probe");
  const struct {
    WindowsClocks clocks;
    const char* found;
  } cases[] = {
      {{"Wine as it is", nullptr, nullptr},
       "precise=1 wall_us=1 high_resolution=1 tick_us=15625 wait_us=1000\n"},
      {Windows7, "precise=0 wall_us=15625 high_resolution=0 tick_us=15625 wait_us=15625\n"},
      {PlainTimer, "precise=1 wall_us=1 high_resolution=0 tick_us=15625 wait_us=15625\n"},
      {MillisecondClock, "precise=0 wall_us=1000 high_resolution=1 tick_us=15625 wait_us=1000\n"},
  };
  for (const auto& c : cases) {
    const GrainEnvironment grains(c.clocks);
    const ProgramRun run = RunProgram(probe, {});
    EXPECT_EQ(run.exitCode, 0) << c.clocks.name << ": " << run.err;
    EXPECT_EQ(run.out, c.found) << c.clocks.name;
  }
}

// kivrtc.exe (and with it the agent, which runs the same timing) sets the machine within the
// wall clock's grain on each kind of Windows, and measures the residual as it truly is; it holds
// a 1 ms timer period for its run. KIV_TEST_GRAIN_SYNCS=N runs N syncs of each kind (2 unless
// given) and prints the residuals.
TEST_F(KivrtcExe, SyncsOnOlderAndCoarserWindowsClocks) {
  const std::string kivrtc = BesideGrainShim(KIVRTC_EXE, "kiv-grains-kivrtc");
  char count[16]{};
  GetEnvironmentVariableA("KIV_TEST_GRAIN_SYNCS", count, sizeof count);
  const int syncs = count[0] != '\0' ? std::atoi(count) : 2;
  StartSim({"--machines", "1", "--clock", "1:2001-05-05T05:05:05"});
  const std::string log = TempDirectory() + "kiv-grains-kivrtc.log";
  for (const WindowsClocks& clocks : {Windows7, PlainTimer, MillisecondClock}) {
    DeleteFileA(log.c_str());
    const GrainEnvironment grains(clocks, log);
    std::vector<double> truths;
    for (int i = 0; i < syncs; ++i) {
      const ProgramRun run = RunProgram(kivrtc, {"sync", "--json"});
      ASSERT_EQ(run.exitCode, 0) << clocks.name << ": " << run.err << run.out;
      const std::optional<double> residual = JsonNumber(run.out, "residual_ms");
      const std::optional<double> uncertainty = JsonNumber(run.out, "residual_uncertainty_ms");
      const std::optional<double> truth = Truth(1)[1];
      ASSERT_TRUE(residual && uncertainty && truth) << run.out;
      // Measured finely although the wall clock is coarse.
      EXPECT_NEAR(*residual, *truth, *uncertainty + MeasureSlackMs) << clocks.name;
      truths.push_back(std::fabs(*truth));
    }
    std::sort(truths.begin(), truths.end());
    std::printf("kivrtc.exe sync, %s: |true residual| median %.3f ms, largest %.3f ms (%d syncs)\n",
                clocks.name, truths[truths.size() / 2], truths.back(), syncs);
    EXPECT_LT(truths.back(), 16.0) << clocks.name << ": within one grain";
    std::ifstream in(log);
    const std::string periods((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(periods.starts_with("begin 1 ")) << periods;
    EXPECT_EQ(std::count(periods.begin(), periods.end(), '\n'), 2 * syncs) << periods;
  }
}

// diagnose tells the clocks as the timing finds them: a coarse wall clock and a plain timer
// where the shim gives Windows 7's.
TEST(GrainShim, DiagnoseTellsTheClocksTheTimingFinds) {
  const std::string kivrtc = BesideGrainShim(KIVRTC_EXE, "kiv-grains-diagnose");
  const struct {
    WindowsClocks clocks;
    const char* wall;
    const char* timer;
  } cases[] = {
      {Windows7,
       "\nwall clock  GetSystemTimeAsFileTime, not precise; its smallest step seen 15.625 ms\n",
       "; high-resolution timer: no; "},
      {PlainTimer, "\nwall clock  GetSystemTimePreciseAsFileTime, precise; its smallest step seen ",
       "; high-resolution timer: no; "},
  };
  for (const auto& c : cases) {
    const GrainEnvironment grains(c.clocks);
    const ProgramRun run = RunProgram(kivrtc, {"diagnose"});
    EXPECT_EQ(run.exitCode, 0) << c.clocks.name << ": " << run.err;
    EXPECT_NE(run.out.find(c.wall), std::string::npos) << c.clocks.name << ":\n" << run.out;
    EXPECT_NE(run.out.find(c.timer), std::string::npos) << c.clocks.name << ":\n" << run.out;
  }
}

TEST(PrivateFileWindows, OnlyItsOwnerMayReadIt) {
  // Wine keeps a file's rights as its Unix mode: these two survive the round trip.
  const PasswordFile own("kivrtc-owner-only", "D:P(A;;FA;;;ME)", "secret\n");
  const PasswordFile open("kivrtc-everyone-reads", "D:P(A;;FA;;;ME)(A;;FR;;;WD)", "secret\n");
  char buffer[64];
  const cli::PrivateFileRead read = cli::ReadPrivateFile(own.Path(), buffer);
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(std::string(buffer, read.length), "secret\n");
  const cli::PrivateFileRead refused = cli::ReadPrivateFile(open.Path(), buffer);
  EXPECT_EQ(refused.problem, "other users may read it (let only its owner read it)");
  // The buffer still holds the text of the first read. A length of 0 keeps a caller from taking it
  // for the refused file's content.
  EXPECT_EQ(refused.length, 0u);
}

// The rights that Wine cannot keep on a file, judged as Windows would hold them.
TEST(PrivateFileWindows, JudgesTheAccessListAsAWhole) {
  // SY is the system, BA the administrators, BU the users and AU all who are signed in. WD has two
  // meanings: as a right it lets its holder change the access list, in the last place it is
  // everyone. System and administrators do not count as other users.
  const struct {
    const char* dacl;
    const char* problem;  // empty: only the owner may read it
  } cases[] = {
      {"D:P(A;;FA;;;ME)", ""},
      {"D:P(A;;FA;;;ME)(A;;FA;;;SY)(A;;FA;;;BA)", ""},
      {"D:P(A;;FA;;;ME)(A;;FW;;;BU)", ""},      // others may write, not read
      {"D:P(A;;FA;;;ME)(A;OIIO;FR;;;WD)", ""},  // only for what is made inside
      {"D:P(A;;FA;;;ME)(A;;FR;;;WD)", "other users may read it"},
      {"D:P(A;;FA;;;ME)(A;;GR;;;BU)", "other users may read it"},
      {"D:P(A;;FA;;;ME)(A;;WD;;;AU)", "other users may read it"},  // may grant itself reading
      {"D:P(D;;FA;;;WD)(A;;FR;;;WD)", "other users may read it"},  // a denial is not weighed
  };
  for (const auto& c : cases) {
    // Puts the current user in front as owner, because the verdict takes the owner as well as the
    // list.
    const std::string sddl = ForMe("O:ME" + std::string(c.dacl));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << c.dacl;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    // A descriptor without a list is passed on as null. Both pointers lead into the descriptor, so
    // it is freed only after the verdict.
    const std::string problem = cli::ReadAccessProblem(present ? dacl : nullptr, owner);
    // An empty expectation needs its own comparison, since every string starts with the empty one.
    // Problems are compared by their start, which leaves out the advice in parentheses.
    if (c.problem[0] == '\0')
      EXPECT_EQ(problem, "") << c.dacl;
    else
      EXPECT_TRUE(problem.starts_with(c.problem)) << c.dacl << ": " << problem;
    LocalFree(descriptor);
  }
  // No list at all lets everyone in (Wine's SDDL makes an empty one of NO_ACCESS_CONTROL).
  EXPECT_EQ(cli::ReadAccessProblem(nullptr, nullptr),
            "everyone may read it (let only its owner read it)");
}

TEST(PrivateFileWindows, RefusesWhatIsNoSmallRegularFile) {
  // The size of the buffer sets the limit: a file of 16 bytes fits it exactly and must be read
  // whole, one of 17 must be refused.
  char buffer[16];
  const PasswordFile large("kivrtc-large", "D:P(A;;FA;;;ME)", std::string(17, 'x'));
  const PasswordFile fits("kivrtc-fits", "D:P(A;;FA;;;ME)", std::string(16, 'x'));
  const struct {
    std::string path;
    const char* problem;
  } cases[] = {
      {TempDirectory(), "it is no regular file"},
      {"NUL", "it is no regular file"},
      {large.Path(), "it is too large"},
  };
  for (const auto& c : cases) {
    const cli::PrivateFileRead read = cli::ReadPrivateFile(c.path, buffer);
    EXPECT_EQ(read.problem, c.problem) << c.path;
  }
  // The system's own words for a missing file.
  const cli::PrivateFileRead missing =
      cli::ReadPrivateFile(TempDirectory() + "kivrtc-none", buffer);
  // The wording depends on the system and its language, so only its form is checked: there is a
  // text, and it stays on one line.
  EXPECT_NE(missing.problem, "");
  EXPECT_EQ(missing.problem.find('\n'), std::string::npos) << missing.problem;
  EXPECT_EQ(cli::ReadPrivateFile(fits.Path(), buffer).length, 16u);
}

// --metrics-file on Windows: only a regular file is replaced and a missing one made; a
// directory, a device name, a pipe (never opened as its client) or a symbolic link is refused
// by its kind and left as it was.
TEST(MetricsFileWindows, OnlyARegularFileIsWrittenWhateverStandsAtThePath) {
  const std::string dir = TempDirectory() + "kivrtc-metrics-kinds";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string pipeName =
      "\\\\.\\pipe\\kivrtc-metrics-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string regular = dir + "\\regular.prom";
  const std::string target = dir + "\\target.prom";
  const std::string link = dir + "\\link.prom";
  std::ofstream(regular) << "old\n";
  std::ofstream(target) << "old\n";
  // Wine 8 makes the link as a Unix one whose attributes it cannot read: that row is for
  // Windows itself.
  const bool linked = CreateSymbolicLinkA(link.c_str(), target.c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
                      GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
                      (GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const struct {
    std::string path;
    const char* refusedAs;  // nullptr: written
  } cases[] = {
      {dir + "\\missing.prom", nullptr},
      {regular, nullptr},
      {dir, "a directory"},
      {"NUL", "a device"},
      {dir + "\\con.prom", "a device"},
      {pipeName, "a pipe"},
      {link, "a symbolic link or junction"},
  };
  std::vector<cli::MachineResult> results(1);
  results[0].info.serial = "W1";
  results[0].info.label = "USB000";
  for (const auto& c : cases) {
    if (c.path == link && !linked) {
      std::printf("skipped the symbolic link: none that shows as one can be made here\n");
      continue;
    }
    SCOPED_TRACE(c.path);
    std::string error;
    const bool written = cli::WriteMetricsFile(c.path, results, false, "", 0, error);
    EXPECT_EQ(written, c.refusedAs == nullptr) << error;
    EXPECT_EQ(cli::MetricsPathProblem(c.path).empty(), c.refusedAs == nullptr);
    if (c.refusedAs != nullptr)
      EXPECT_NE(error.find(" is " + std::string(c.refusedAs) + ";"), std::string::npos) << error;
    else
      EXPECT_EQ(GetFileAttributesA(c.path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  }
  // The pipe still waits for its first client, and the link's file is untouched.
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(pipe);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
  in.close();
  if (linked) {
    EXPECT_NE(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  }
  for (const char* name : {"\\missing.prom", "\\regular.prom", "\\target.prom", "\\link.prom"})
    DeleteFileA((dir + name).c_str());
  RemoveDirectoryA(dir.c_str());
}

// A reply that comes after its run gave up is still delivered to the next reader: the next run
// must never print it as its clock, and once it has come every command works.
TEST_F(KivrtcExe, ALateReplyOfAnEarlierRunIsNeverThisRunsClock) {
  StartSim({"--machines", "1", "--fault", "1:delay=600"});
  for (int run = 0; run < 3; ++run) {  // every reply late: any clock would be an earlier run's
    const ProgramRun read = RunKivrtcExe({"read"});
    // A run that timed out must print nothing on standard output, since a script would take any
    // line there for a clock. The second and third runs are the ones that can meet a reply meant
    // for the run before.
    EXPECT_EQ(read.exitCode, 1) << run << ": " << read.out;
    EXPECT_EQ(read.out, "") << run;
  }
}

TEST_F(KivrtcExe, OnceALateReplyHasComeEveryCommandWorks) {
  StartSim({"--machines", "1", "--fault", "1:delay=600,1"});
  const ProgramRun timedOut = RunKivrtcExe({"read"});
  EXPECT_EQ(timedOut.exitCode, 1) << timedOut.out;
  // The wait is 100 ms longer than the delay of 600 ms, so the reply has come before the next run
  // opens the port.
  Sleep(700);  // its reply is due: the next open's drain takes it
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"read"}, {"offset"}, {"sync"}}) {
    const ProgramRun run = RunKivrtcExe(command);
    EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
  }
}

TEST_F(KivrtcExe, SyncTakesThePasswordFromAPrivateFile) {
  // Set before StartSim so that the simulator expects this password. SetUp removes it again for
  // the next test.
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", "kiv test secret");
  StartSim({"--machines", "1"});
  // The content is the right password, so only the access list can be the reason for the refusal.
  const PasswordFile open("kivrtc-open-password", "D:P(A;;FA;;;ME)(A;;FR;;;WD)",
                          "kiv test secret\r\n");
  const ProgramRun refused = RunKivrtcExe({"sync", "--password-file", open.Path()});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "kivrtc: The password file " + open.Path() +
                             " cannot be used: other users may read it (let only its owner read "
                             "it).\n");
  // The file is turned down before the machine is touched: not one set request reaches the
  // simulator.
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 0);

  // The line end is not part of the simulator's password, so the sync can succeed only if it is
  // left off. The checks below also make sure that the password shows up in neither output.
  const PasswordFile own("kivrtc-own-password", "D:P(A;;FA;;;ME)", "kiv test secret\r\n");
  const ProgramRun sync = RunKivrtcExe({"sync", "--password-file", own.Path()});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.out.find("secret"), std::string::npos);
  EXPECT_EQ(sync.err.find("secret"), std::string::npos);
  EXPECT_GE(CountInTrace(trace_, "SetRTCDirect"), 1);
}

// kivrtc.exe reads the shipped settings beside itself, in whatever folder it is: a copy without
// them has no password and sets nothing; with them beside it, it takes their password.
TEST_F(KivrtcExe, TakesThePasswordFromTheShippedSettingsBesideIt) {
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", "beside kivrtc.exe");
  StartSim({"--machines", "1"});
  const std::string dir = TempDirectory() + "kivrtc-shipped\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string copy = dir + "kivrtc.exe";
  const std::string shipped = dir + ShippedSettingsName;
  ASSERT_TRUE(CopyFileA(WindowsPathOf(KIVRTC_EXE).c_str(), copy.c_str(), FALSE));
  DeleteFileA(shipped.c_str());
  const ProgramRun alone = RunProgram(copy, {"reset", "--yes"});
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_EQ(alone.err,
            "kivrtc: The settings file " + shipped + " cannot be used: it does not exist.\n");
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 0);

  std::ofstream(shipped, std::ios::binary) << "[General]\r\nClockSetPassword=beside kivrtc.exe\r\n";
  const ProgramRun beside = RunProgram(copy, {"reset", "--yes"});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 1);
  DeleteFileA(shipped.c_str());
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(dir.c_str());
}

// A password file in a folder whose name the ANSI code page cannot hold.
TEST_F(KivrtcExe, SyncTakesThePasswordFromAFileOutsideTheAnsiCodePage) {
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", "kiv test secret");
  StartSim({"--machines", "1"});
  // The name is given as UTF-8 bytes, the form in which the path also goes to kivrtc.exe. The
  // test's own file calls widen it first.
  const std::string folder = "kivrtc-\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe3\x83\xbc";
  CreateDirectoryW(WideFromUtf8(TempDirectory() + folder).c_str(), nullptr);
  {
    // The inner block deletes the file before RemoveDirectoryW runs, which removes only an empty
    // folder.
    const PasswordFile own(folder + "\\password", "D:P(A;;FA;;;ME)", "kiv test secret\r\n");
    const ProgramRun sync = RunKivrtcExe({"sync", "--password-file", own.Path()});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_GE(CountInTrace(trace_, "SetRTCDirect"), 1);
  }
  RemoveDirectoryW(WideFromUtf8(TempDirectory() + folder).c_str());
}

// list says a port that another program holds is in use, and why, in the window's words.
TEST_F(KivrtcExe, ListSaysAPortThatAnotherProgramHoldsIsInUse) {
  StartSim({"--machines", "1", "--fault", "1:held-open"});
  const ProgramRun list = RunKivrtcExe({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("USB000: in use\n"
                          "  why        Cannot open USB000: it is in use. Another program holds "
                          "the port: the window kivRtcUtil, another kivrtc.exe, kivrtc-agent or "
                          "the print spooler."),
            std::string::npos)
      << list.out;
}

TEST_F(KivrtcExe, ResetSetsTheClockTo2001OnlyWhenConfirmed) {
  StartSim({"--machines", "1"});
  // Without --yes the command must stop as a usage error, and the trace must show that no set was
  // sent.
  const ProgramRun refused = RunKivrtcExe({"reset"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("confirm with --yes"), std::string::npos) << refused.err;
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 0);

  const ProgramRun reset = RunKivrtcExe({"reset", "--yes", "--json"});
  ASSERT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_NE(reset.out.find("\"command\":\"reset\",\"exit_code\":0"), std::string::npos)
      << reset.out;
  EXPECT_NE(reset.out.find("\"set\":true"), std::string::npos) << reset.out;
  // Exactly one set, and none from the refused run before it, as both runs share this trace.
  EXPECT_EQ(CountInTrace(trace_, "SetRTCDirect"), 1);
  const ProgramRun read = RunKivrtcExe({"read"});
  // The clock runs on after the reset, so the last digit of the second is left open. 1 January
  // 2001 was a Monday.
  EXPECT_TRUE(read.out.starts_with("USB000: 2001-01-01T00:00:0")) << read.out;
  EXPECT_TRUE(read.out.ends_with(" Monday calib 0\n")) << read.out;
  EXPECT_EQ(RunKivrtcExe({"reset", "--yes"}).out, "USB000: reset to 2001-01-01T00:00:00\n");
}

// A program of this project that has a machine open holds its guard: another finds the machine
// in use even where the driver lets a second open through (open-twice: the pipe takes it and
// the machine lets it go), and never talks to it meanwhile; the holder keeps its machine.
TEST_F(KivrtcExe, AMachineThatAnotherProgramHoldsIsInUseEvenWhereTheDriverLetsItOpen) {
  StartSim({"--machines", "2", "--fault", "1:open-twice"});
  PortLayer holder = MakeWindowsPortLayer();
  Link link(holder);
  ASSERT_EQ(holder.EnumeratePorts(), 2);
  ASSERT_GE(holder.OpenPort(0, DataStreamName), 0);
  link.InitLink(RtcAppHeader, LinkTag, 0);
  ASSERT_NE(link.ReadClock(), nullptr);
  // The held machine's readings in the trace ("<wall> 1 <date> <time> ReadRTC ...").
  const auto heldReads = [this] {
    std::ifstream in(trace_);
    int reads = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string wall, machine, date, time, command;
      words >> wall >> machine >> date >> time >> command;
      reads += machine == "1" && command == "ReadRTC";
    }
    return reads;
  };
  // The simulator writes a trace line after its reply: the holder's reading is waited for.
  int readsBefore = 0;
  for (int i = 0; i < 200 && (readsBefore = heldReads()) == 0; ++i) Sleep(10);
  ASSERT_EQ(readsBefore, 1);

  const ProgramRun list = RunKivrtcExe({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(
      list.out.starts_with("USB000: in use\n  why        Cannot open USB000: it is in "
                           "use."))
      << list.out;
  EXPECT_NE(list.out.find("USB001: answers\n"), std::string::npos) << list.out;
  const ProgramRun read = RunKivrtcExe({"read", "--all", "--json"});
  EXPECT_EQ(read.exitCode, 1) << read.err;
  EXPECT_TRUE(read.err.starts_with("kivrtc: USB000: Cannot open USB000: it is in use."))
      << read.err;
  EXPECT_NE(read.out.find("\"failure\":\"in-use\""), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\"state\":\"in-use\""), std::string::npos) << read.out;
  // Not one request of theirs reached the held machine.
  EXPECT_EQ(heldReads(), readsBefore);
  EXPECT_EQ(CountInTrace(trace_, "refused-busy"), 0);
  // The holder keeps its machine.
  EXPECT_NE(link.ReadClock(), nullptr);
}

// --wait: a machine held a moment by another program (its own thread opens and lets go, as a
// guard belongs to the thread that took it) is read as soon as it is let go.
TEST_F(KivrtcExe, WaitTakesAHeldMachineWhenItIsLetGo) {
  StartSim({"--machines", "1"});
  std::atomic<bool> holding{false};
  std::thread holder([&holding] {
    PortLayer ports = MakeWindowsPortLayer();
    if (ports.EnumeratePorts() != 1 || ports.OpenPort(0, DataStreamName) < 0) return;
    holding = true;
    Sleep(3000);
    ports.ClosePort(0);
  });
  for (int i = 0; i < 500 && !holding; ++i) Sleep(10);
  ASSERT_TRUE(holding);
  const ProgramRun refused = RunKivrtcExe({"read"});
  const ProgramRun read = RunKivrtcExe({"read", "--wait", "10"});
  holder.join();
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("it is in use"), std::string::npos) << refused.err;
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(read.out.starts_with("USB000: ")) << read.out;
}

TEST_F(KivrtcExe, HelpSaysWhereThePasswordComesFrom) {
  // Needs no simulator: help has to work with no machine connected. Only the key parts are looked
  // for, so the wording around them can change.
  const ProgramRun help = RunKivrtcExe({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part : {"--password-file", "KIV_CLOCK_SET_PASSWORD",
                           "%APPDATA%\\kivRtcUtil\\kivRtcUtil.ini", "factory password"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
}

}  // namespace
}  // namespace kiv::test
