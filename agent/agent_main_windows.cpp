// kivrtc-agent.exe: runs in the user's session without a window of its own to see. A machine
// that is plugged in gets kivrtc's measured sync; when the PC's time or time zone changes,
// every machine is checked the same way (the machines keep local time). One agent per
// session; it writes only to its log and never opens a box.
#include <windows.h>
// After windows.h, which they build on.
#include <dbt.h>
#include <shlobj.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_checks.h"
#include "agent/agent_log.h"
#include "cli/exit_codes.h"
#include "kiv/version.h"
#include "platform/wide_text.h"
#include "port/interface_path.h"
#include "port/usb_printer_interface_windows.h"

namespace kiv::agent {
namespace {

// Local\: one of each per session.
constexpr wchar_t RunningName[] = L"Local\\kivRtcUtil-agent";
constexpr wchar_t StopName[] = L"Local\\kivRtcUtil-agent-stop";
constexpr wchar_t WindowClass[] = L"kivRtcUtilAgent";
// A daylight-saving change moves local time without telling every program: the zone is
// looked at this often too.
constexpr UINT ZoneTimerMs = 60000;
constexpr UINT_PTR ZoneTimerId = 1;
// A machine just announced may not be listed yet: looked for again this often.
constexpr int ArrivalTries = 3;
constexpr DWORD ArrivalRetryMs = 500;
// --stop waits this long for the agent to end (a check under way finishes first).
constexpr DWORD StopWaitMs = 15000;

std::string Because(DWORD error) {
  return error == 0 ? std::string() : " (Windows error " + std::to_string(error) + ")";
}

// The user's local application data folder as the system keeps it (the known folder), and
// %LOCALAPPDATA% only when the system cannot say: a variable may have been changed or left out
// of the environment the agent was started with.
std::filesystem::path LogDirectory() {
  PWSTR known = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
    path = std::filesystem::path(known) / L"kivRtcUtil";
  CoTaskMemFree(known);
  if (!path.empty()) return path;
  wchar_t base[MAX_PATH]{};
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::filesystem::path(base) / L"kivRtcUtil";
  return path;
}

// A program without a console of its own says something to whoever started it: into the
// output they gave it (a pipe, a file), else on the console it was started from.
void Say(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (WriteConsoleText(out, text) != ConsoleWrite::NoConsole) return;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    WriteConsoleText(console, text);
    CloseHandle(console);
  }
  FreeConsole();
}

// The zone as Windows has it now, daylight or standard time included.
std::string ZoneKey() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD id = GetTimeZoneInformation(&zone);
  std::string key(reinterpret_cast<const char*>(&zone), sizeof zone);
  key += static_cast<char>(id);
  return key;
}

class Agent {
 public:
  Agent(AgentOptions options, std::filesystem::path directory)
      : options_(std::move(options)),
        directory_(std::move(directory)),
        log_(directory_ / L"agent.log"),
        platform_(cli::MakeSystemPlatform()),
        zone_(ZoneKey()) {}

  void Log(const std::string& text) {
    const std::lock_guard<std::mutex> hold(logLock_);
    log_.Write(LogStamp(SystemPcClock()) + " " + text);
  }

  // A check already waiting covers a second one of the same kind.
  void Queue(AgentCheck check) {
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      for (const AgentCheck& waiting : queue_)
        if (waiting.event == check.event && waiting.machine == check.machine) return;
      queue_.push_back(std::move(check));
    }
    wake_.notify_one();
  }

  // Every machine is checked; a change of the zone that came with it is covered too.
  void TimeChanged() {
    zone_ = ZoneKey();
    Queue({"time changed", {}});
  }

  void ZoneMayHaveChanged() {
    std::string now = ZoneKey();
    if (now == zone_) return;
    zone_ = std::move(now);
    Queue({"time zone changed", {}});
  }

  void StartWorker() {
    worker_ = std::thread([this] { Work(); });
  }

  // The check under way finishes; those still waiting are dropped.
  void StopWorker() {
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Work() {
    for (;;) {
      AgentCheck check;
      {
        std::unique_lock<std::mutex> hold(queueLock_);
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        check = std::move(queue_.front());
        queue_.pop_front();
      }
      RunOne(check);
    }
  }

  void RunOne(const AgentCheck& check) {
    // The C runtime's local time follows the zone Windows has now.
    _tzset();
    SystemClock localTime;
    const cli::RunEnvironment environment{*platform_, SystemPcClock(), localTime, nullptr, nullptr};
    CheckOutcome outcome;
    for (int attempt = 1; attempt <= ArrivalTries; ++attempt) {
      outcome = RunCheck(check, options_, environment);
      if (check.machine.empty() || outcome.exitCode != cli::ExitNoMachine) break;
      Sleep(ArrivalRetryMs);
    }
    const std::lock_guard<std::mutex> hold(logLock_);
    for (const std::string& line : outcome.lines) log_.Write(line);
  }

  AgentOptions options_;
  std::filesystem::path directory_;
  std::mutex logLock_;
  AgentLog log_;
  std::unique_ptr<cli::MachinePlatform> platform_;
  std::string zone_;  // the window thread's only
  std::mutex queueLock_;
  std::condition_variable wake_;
  std::deque<AgentCheck> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

Agent* TheAgent = nullptr;

LRESULT CALLBACK AgentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DEVICECHANGE:
      if (wParam == DBT_DEVICEARRIVAL && lParam != 0 &&
          reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)->dbch_devicetype ==
              DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* arrived = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        const std::string path = Utf8FromWide(arrived->dbcc_name);
        if (MatchesVendorAnyCase(path)) TheAgent->Queue({"plugged in", path});
      }
      return TRUE;
    case WM_TIMECHANGE:
      TheAgent->TimeChanged();
      return 0;
    case WM_SETTINGCHANGE:
    case WM_TIMER:
      TheAgent->ZoneMayHaveChanged();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// What the agent leaves in its directory; the directory goes too once it is empty.
void RemoveLog() {
  const std::filesystem::path directory = LogDirectory();
  if (directory.empty()) return;
  std::error_code ignored;
  for (const wchar_t* name : {L"agent.log", L"agent.log.1"})
    std::filesystem::remove(directory / name, ignored);
  RemoveDirectoryW(directory.c_str());
}

int StopRunningAgent(bool removeLog) {
  HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, RunningName);
  if (running == nullptr) {  // none runs in this session
    if (removeLog) RemoveLog();
    return cli::ExitSuccess;
  }
  if (HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, StopName)) {
    SetEvent(stop);
    CloseHandle(stop);
  }
  const DWORD waited = WaitForSingleObject(running, StopWaitMs);
  const bool ended = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (ended) ReleaseMutex(running);
  CloseHandle(running);
  if (ended && removeLog) RemoveLog();
  return ended ? cli::ExitSuccess : cli::ExitMachineFailed;
}

int RunAgent(const AgentOptions& options) {
  HANDLE running = CreateMutexW(nullptr, TRUE, RunningName);
  if (running == nullptr) return cli::ExitMachineFailed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(running);
    return cli::ExitSuccess;  // this session has its agent
  }
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, StopName);

  const std::filesystem::path directory = LogDirectory();
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  Agent agent(options, directory);
  TheAgent = &agent;
  if (!options.error.empty()) {
    agent.Log("agent: " + options.error + "; it does not start");
    TheAgent = nullptr;
    CloseHandle(stop);
    ReleaseMutex(running);
    CloseHandle(running);
    return cli::ExitBadUsage;
  }
  agent.Log(std::string("agent ") + ProjectVersion + " starts (process " +
            std::to_string(GetCurrentProcessId()) + ")");

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = AgentWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = WindowClass;
  RegisterClassExW(&windowClass);
  // Device notices come to a message-only window; broadcasts (time, settings) reach only
  // top-level windows, so a second one, never shown, takes those.
  HWND devices = CreateWindowExW(0, WindowClass, L"kivRtcUtil agent", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, instance, nullptr);
  HWND broadcasts = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"kivRtcUtil agent", WS_POPUP, 0,
                                    0, 0, 0, nullptr, nullptr, instance, nullptr);
  const DWORD broadcastsError = broadcasts == nullptr ? GetLastError() : 0;
  HDEVNOTIFY notices = nullptr;
  if (devices != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = UsbPrinterInterface;
    notices = RegisterDeviceNotificationW(devices, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  const DWORD noticesError = notices == nullptr ? GetLastError() : 0;
  if (notices == nullptr)
    agent.Log("agent: machines plugged in later are not seen" + Because(noticesError));
  if (broadcasts == nullptr)
    agent.Log("agent: changes of the PC's time are not seen" + Because(broadcastsError));
  else
    SetTimer(broadcasts, ZoneTimerId, ZoneTimerMs, nullptr);

  agent.StartWorker();
  agent.Queue({"start", {}});
  for (bool quit = false; !quit;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;  // asked to stop, or a wait that failed
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  agent.StopWorker();
  if (notices != nullptr) UnregisterDeviceNotification(notices);
  if (broadcasts != nullptr) DestroyWindow(broadcasts);
  if (devices != nullptr) DestroyWindow(devices);
  agent.Log("agent stops");
  TheAgent = nullptr;
  CloseHandle(stop);
  ReleaseMutex(running);
  CloseHandle(running);
  return cli::ExitSuccess;
}

}  // namespace
}  // namespace kiv::agent

int main() {
  // No system box either, whatever fails.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // From the wide command line: a password file may be named outside the ANSI code page.
  const kiv::agent::AgentOptions options = kiv::agent::ParseAgentOptions(kiv::Utf8Arguments());
  if (options.error.empty() && options.help) {
    kiv::agent::Say(kiv::agent::AgentUsage);
    return kiv::cli::ExitSuccess;
  }
  // Said where it was started from too, as well as in the log.
  if (!options.error.empty()) kiv::agent::Say("kivrtc-agent: " + options.error + "\n");
  if (options.error.empty() && options.stop) return kiv::agent::StopRunningAgent(options.removeLog);
  return kiv::agent::RunAgent(options);
}
