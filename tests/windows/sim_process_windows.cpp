/*
 * Launches the simulator with its output and errors on one anonymous pipe, collects that text in
 * output_, and ends the process again. Start leaves a running child behind only when the ready
 * line came. WaitFor and Stop both take the pipe's text through ReadSome, so nothing is read
 * between calls. The text outlives Stop and is cleared by the next Start.
 */
#include "tests/windows/sim_process_windows.h"

#include <chrono>

#include "platform/wide_text.h"

namespace kiv::test {

// Only a leading slash gains the drive: "/b/sim.exe" becomes "Z:\b\sim.exe", while "b/sim.exe"
// becomes "b\sim.exe".
std::string WindowsPathOf(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool StartChild(const std::string& program, const std::vector<std::string>& args, HANDLE out,
                HANDLE err, PROCESS_INFORMATION& process, std::string& command) {
  command = "\"" + program + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  // UTF-8 arguments reach the child whole through the wide command line.
  std::wstring wide = WideFromUtf8(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  // CreateProcessW may write to its command line, hence the mutable wide.data(); TRUE lets the
  // child inherit the handles.
  return CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process) != FALSE;
}

std::string WindowsSim::BinaryPath() {
  return WindowsPathOf(KIV_RTC_SIM_EXE);
}

bool WindowsSim::Start(const std::vector<std::string>& args, DWORD readyTimeoutMs) {
  // An earlier child is ended first, since its handles are about to be overwritten.
  Stop();
  output_.clear();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&output_pipe_, &writeEnd, &inherit, 0)) {
    output_ = "cannot make a pipe";
    return false;
  }
  // The child gets only the write end.
  SetHandleInformation(output_pipe_, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::string> all{"--register"};
  all.insert(all.end(), args.begin(), args.end());
  std::string command;
  const bool started = StartChild(BinaryPath(), all, writeEnd, writeEnd, process_, command);
  // With this copy left open, the pipe would not break when the child exits, and a wait would run
  // its full time.
  CloseHandle(writeEnd);
  if (!started) {
    output_ = "cannot start " + command + " (Windows error " + std::to_string(GetLastError()) + ")";
    process_ = {};
    return false;
  }
  if (WaitFor(": ready ", readyTimeoutMs)) return true;
  output_ = "not ready: " + output_;
  // Stop also appends whatever the child still had to say to the message.
  Stop();
  return false;
}

bool WindowsSim::ReadSome(DWORD timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // At least one look, also with no time left.
  for (bool first = true; first || std::chrono::steady_clock::now() < end; first = false) {
    DWORD available = 0;
    // Peeking keeps the timeout, as ReadFile on an empty pipe would block. It fails once the pipe
    // is empty and its writers are gone.
    if (!PeekNamedPipe(output_pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char chunk[512];
      DWORD got = 0;
      if (!ReadFile(output_pipe_, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr))
        return false;
      output_.append(chunk, got);
      return true;
    }
    Sleep(5);
  }
  return false;
}

// Searches everything since Start, so text already printed matches at once.
bool WindowsSim::WaitFor(const std::string& text, DWORD timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !ReadSome(static_cast<DWORD>(left))) return false;
  }
  return true;
}

int WindowsSim::Stop(DWORD timeoutMs) {
  if (process_.hProcess == nullptr) return -1;
  const std::string name = "kiv-rtc-sim-stop-" + std::to_string(process_.dwProcessId);
  if (HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
    SetEvent(stop);
    CloseHandle(stop);
  }
  // Exit code 99 marks a child that had to be killed.
  if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0)
    TerminateProcess(process_.hProcess, 99);
  // TerminateProcess returns before the process has ended.
  WaitForSingleObject(process_.hProcess, INFINITE);
  // Empties the pipe before it is closed, at most 512 bytes a call.
  while (ReadSome(0)) {
  }
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
  CloseHandle(output_pipe_);
  // A second Stop, such as the destructor's, now returns -1.
  process_ = {};
  output_pipe_ = nullptr;
  return static_cast<int>(code);
}

}  // namespace kiv::test
