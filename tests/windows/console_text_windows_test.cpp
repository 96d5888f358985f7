// What kivrtc.exe and kivrtc-agent.exe write to a console, read back from the console's
// screen buffer: on a console whose code page is 437 (an OEM page without Ω), text written as
// UTF-8 bytes would show as "Gr├╝├ƒe"; written with WriteConsoleW it shows as written. Wine's
// console works only with a display, so this runs with the agent's tests under a virtual X
// server.
#include <windows.h>
// After windows.h, which they build on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent_checks.h"
#include "platform/wide_text.h"
#include "tests/windows/sim_process_windows.h"

namespace kiv::test {
namespace {

constexpr DWORD ProgramLimitMs = 30000;
// "Grüße-Ωμέγα" in UTF-8.
const std::string Word =
    "Gr\xc3\xbc\xc3\x9f"
    "e-\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1";

class ConsoleText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    ASSERT_TRUE(SetConsoleOutputCP(437));
  }
  // The other tests of this program start theirs without one.
  static void TearDownTestSuite() { FreeConsole(); }

  void SetUp() override {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info)) << "no console under Wine";
    width_ = info.dwSize.X;
    height_ = info.dwSize.Y;
    DWORD filled = 0;
    FillConsoleOutputCharacterW(console_, L' ', static_cast<DWORD>(width_ * height_), {0, 0},
                                &filled);
    SetConsoleCursorPosition(console_, {0, 0});
  }
  void TearDown() override { CloseHandle(console_); }

  // Runs program on this console; withHandles: its output and errors are the console's handle,
  // else it is given none (as a program started from a console window).
  int Run(const char* program, const std::vector<std::string>& args, bool withHandles) {
    std::wstring command = L"\"" + WideFromUtf8(WindowsPathOf(program)) + L"\"";
    for (const std::string& arg : args) command += L" \"" + WideFromUtf8(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (withHandles) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = startup.hStdError = console_;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, withHandles, 0, nullptr, nullptr,
                        &startup, &process))
      return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, ProgramLimitMs) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.hProcess, &code);
    else
      TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
  }

  // The screen's lines, without their trailing blanks, up to the last that holds anything.
  std::string Screen() {
    std::string text;
    std::wstring line(static_cast<std::size_t>(width_), L' ');
    std::string blank;
    for (SHORT row = 0; row < height_; ++row) {
      DWORD got = 0;
      ReadConsoleOutputCharacterW(console_, line.data(), static_cast<DWORD>(width_), {0, row},
                                  &got);
      std::wstring shown = line.substr(0, got);
      while (!shown.empty() && shown.back() == L' ') shown.pop_back();
      if (shown.empty()) {
        blank += "\n";
        continue;
      }
      text += blank + Utf8FromWide(shown) + "\n";
      blank.clear();
    }
    return text;
  }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  SHORT width_ = 0, height_ = 0;
};

TEST_F(ConsoleText, KivrtcWritesItsErrorsInWideCharacters) {
  EXPECT_EQ(Run(KIVRTC_EXE, {"read", "--" + Word}, true), 2);
  EXPECT_EQ(Screen(), "kivrtc: unknown option --" + Word + "\nTry 'kivrtc --help'.\n");
}

TEST_F(ConsoleText, TheAgentsHelpReachesTheConsoleItWasStartedFrom) {
  EXPECT_EQ(Run(KIVRTC_AGENT_EXE, {"--help"}, false), 0);
  // The console wraps a line at its width; the usage's lines are shorter.
  EXPECT_EQ(Screen(), agent::AgentUsage);
  SetUp();
  EXPECT_EQ(Run(KIVRTC_AGENT_EXE, {"--" + Word}, false), 2);
  EXPECT_TRUE(Screen().starts_with("kivrtc-agent: unknown argument --" + Word + " (")) << Screen();
}

}  // namespace
}  // namespace kiv::test
