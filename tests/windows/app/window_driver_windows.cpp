// Drives kivRtcUtil.exe from outside, in the same Wine prefix, as a user would: it finds the
// tool's windows by class and title, reads their controls with GetDlgItemText and friends,
// presses buttons and closes boxes with WM_COMMAND, types with SendInput. Reads pixels only to
// measure the focused row's frame in "Port Select".
//
//   window_driver.exe SCENARIO TOOL.exe
//
// Prints one line per check ("ok ..." or "FAIL ..."); exit status 0 when all held, 1 otherwise,
// 2 for a bad command line.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/focus_frame.h"
#include "kiv/version.h"
#include "platform/wide_text.h"
#include "timing/civil_time.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: other builds may load the machine while Wine starts the tool.
constexpr int WindowWait = 30000;
constexpr int BoxWait = 10000;

constexpr char Title[] = "KIV Time Sync Tool V1.01-01";
constexpr char AppName[] = "kivRtcUtil";
constexpr int SyncTime = 1016, ResetRtc = 1017, FwLabel = 1021, DiffLabel = 1022;
constexpr int PcField = 1023, DeviceField = 1024, SpareField = 1025;
constexpr int SelectButton = 1046, PortList = 1047;
constexpr WPARAM AboutCommandId = 16;

int failures = 0;

void Check(bool held, const std::string& what) {
  std::printf("%s %s\n", held ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!held) ++failures;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    // A window of the driver's own answers what the tool sends it meanwhile.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

std::string WindowText(HWND window) {
  char text[512]{};
  // Cross-process WM_GETTEXT is marshalled by the window system.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

std::string ClassOf(HWND window) {
  char name[64]{};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? WindowText(item) : "<no control " + std::to_string(id) + ">";
}

struct Tool {
  PROCESS_INFORMATION process{};
  Clock::time_point started = Clock::now();
  DWORD id() const { return process.dwProcessId; }
};

Tool Launch(const char* exe) {
  Tool tool;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  std::string command = std::string("\"") + exe + "\"";
  if (!CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &tool.process)) {
    std::printf("FAIL cannot start %s (error %lu)\n", exe, GetLastError());
    std::exit(1);
  }
  return tool;
}

// Visible top-level dialogs (#32770) of the tool's process, newest in z-order first.
std::vector<HWND> Dialogs(const Tool& tool) {
  struct Walk {
    DWORD pid;
    std::vector<HWND> found;
  } walk{tool.id(), {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& w = *reinterpret_cast<Walk*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == w.pid && IsWindowVisible(window) && ClassOf(window) == "#32770")
          w.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// The texts of a dialog's static controls, joined by '|'.
std::string StaticTexts(HWND dialog) {
  std::string joined;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != "Static" || (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      continue;
    const std::string text = WindowText(child);
    if (text.empty()) continue;
    if (!joined.empty()) joined += '|';
    joined += text;
  }
  return joined;
}

HWND MainWindow(const Tool& tool) {
  for (HWND d : Dialogs(tool))
    if (WindowText(d) == Title) return d;
  return nullptr;
}

// Shown, not only made: the dialog is titled while it sets itself up, hidden, and a command
// posted to it then can be undone when the dialog shows itself after its set-up.
HWND WaitMainWindow(const Tool& tool) {
  HWND main = nullptr;
  WaitUntil([&] { return (main = MainWindow(tool)) != nullptr && IsWindowVisible(main); },
            WindowWait);
  if (main != nullptr && !IsWindowVisible(main)) main = nullptr;
  Check(main != nullptr, std::string("the main window shows, titled \"") + Title + "\"");
  if (main == nullptr) std::exit(1);
  return main;
}

// A message box of the tool: a dialog that is not the main window and has a text.
struct Box {
  HWND window = nullptr;
  std::string text, caption;
  HWND owner = nullptr;
};

Box FindBox(const Tool& tool, const char* text) {
  for (HWND d : Dialogs(tool)) {
    if (WindowText(d) == Title) continue;
    const std::string texts = StaticTexts(d);
    if (text == nullptr || texts.find(text) != std::string::npos)
      return {d, texts, WindowText(d), GetWindow(d, GW_OWNER)};
  }
  return {};
}

Box WaitBox(const Tool& tool, const char* text, int ms = BoxWait) {
  Box box;
  WaitUntil([&] { return (box = FindBox(tool, text)).window != nullptr; }, ms);
  return box;
}

void Close(HWND box) {
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, BoxWait);
}

// Expects the box with text, its caption, and its owner (nullptr: no owner), then closes it.
void ExpectBox(const Tool& tool, const char* text, const char* caption, HWND owner,
               const char* ownerName) {
  const Box box = WaitBox(tool, text);
  const std::string what = std::string("box \"") + text + "\"";
  Check(box.window != nullptr, what + " opens");
  if (box.window == nullptr) return;
  if (caption != nullptr)
    Check(box.caption == caption,
          what + " has the caption \"" + caption + "\" (got \"" + box.caption + "\")");
  else
    std::printf("note %s has the default caption \"%s\"\n", what.c_str(), box.caption.c_str());
  Check(box.owner == owner, what + " is owned by " + ownerName);
  Close(box.window);
}

std::string LocalClockText(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

// Field 1023 shows the PC's local time: equal to now or the second before.
bool ShowsPcTime(HWND main) {
  const std::string shown = ItemText(main, PcField);
  const std::time_t now = std::time(nullptr);
  return shown == LocalClockText(now) || shown == LocalClockText(now - 1);
}

// A button press as the button sends it; posted, as its handler may open a box.
void Press(HWND main, int id) {
  PostMessageA(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, id)));
}

// --- The keyboard, as the user's keys reach the window in front -----------------------------

// A key pressed and let go, through the system's input queue (SendInput).
void Key(WORD vk) {
  INPUT input[2]{};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = vk;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

// Brings window to the front, where the keys go.
bool Front(HWND window) {
  SetForegroundWindow(window);
  return WaitUntil([&] { return GetForegroundWindow() == window; }, 3000);
}

// The window that has the keyboard focus in the tool's user-interface thread.
HWND FocusOf(const Tool& tool) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(tool.process.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

// A key, then a wait (bounded) until the tool has done what it should: false when it has not.
bool KeyUntil(WORD vk, const std::function<bool()>& done) {
  Key(vk);
  return WaitUntil(done, 3000);
}

bool Enabled(HWND main, int id) {
  return IsWindowEnabled(GetDlgItem(main, id)) != FALSE;
}

bool Shown(HWND main, int id) {
  return (GetWindowLongA(GetDlgItem(main, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string Describe(HWND window) {
  if (window == nullptr) return "nothing";
  return ClassOf(window) + " " + std::to_string(GetDlgCtrlID(window)) + " \"" + WindowText(window) +
         "\"" + (IsWindowEnabled(window) ? "" : ", disabled");
}

// The tool ends with status 0 within a box's wait (else it is ended).
void ExpectEnds(Tool& tool, const std::string& what) {
  const bool ended = WaitForSingleObject(tool.process.hProcess, BoxWait) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(tool.process.hProcess, &code);
  Check(ended && code == 0, what);
  if (!ended) TerminateProcess(tool.process.hProcess, 1);
}

// From the keyboard alone: in front, the focus is on the window or an enabled control of it,
// and Esc ends the tool.
void ExpectEscapeEnds(Tool& tool, HWND main, const std::string& when) {
  Check(Front(main), "the main window comes to the front " + when);
  HWND focus = FocusOf(tool);
  // An enabled tab stop, or the window itself: not a group box, a label or nothing.
  const bool takesKeys =
      focus == main || (focus != nullptr && IsChild(main, focus) && IsWindowEnabled(focus) &&
                        (GetWindowLongA(focus, GWL_STYLE) & WS_TABSTOP) != 0);
  Check(takesKeys, "the keyboard focus is on the window or an enabled control " + when + " (" +
                       Describe(focus) + ")");
  Key(VK_ESCAPE);
  ExpectEnds(tool, "Esc ends the tool " + when);
}

void ExpectClosesCleanly(Tool& tool, HWND main) {
  PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
  ExpectEnds(tool, "IDCANCEL ends the tool with status 0");
}

// The PC clock goes on: field 1023 changes within a bound and keeps showing the PC's time.
void ExpectPcClockRuns(HWND main, const std::string& when) {
  const std::string before = ItemText(main, PcField);
  Check(WaitUntil([&] { return ItemText(main, PcField) != before; }, 3000),
        "field 1023 changes within 3 s " + when);
  Check(WaitUntil([&] { return ShowsPcTime(main); }, 2000),
        "field 1023 shows the PC's local time " + when + " (\"" + ItemText(main, PcField) + "\")");
}

// --- The "Port Select" list, read through memory in the tool's process ------------------

// A few bytes in the tool's process for the list messages that pass a pointer.
class RemoteBuffer {
 public:
  RemoteBuffer(const Tool& tool, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                             tool.id())),
        size_(size),
        at_(process_ ? VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE)
                     : nullptr) {}
  ~RemoteBuffer() {
    if (at_ != nullptr) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  char* At(std::size_t offset = 0) const { return static_cast<char*>(at_) + offset; }
  void Write(std::size_t offset, const void* data, std::size_t n) const {
    WriteProcessMemory(process_, At(offset), data, n, nullptr);
  }
  void Read(std::size_t offset, void* data, std::size_t n) const {
    ReadProcessMemory(process_, At(offset), data, n, nullptr);
  }
  bool Usable() const { return at_ != nullptr && size_ > 0; }

 private:
  HANDLE process_;
  std::size_t size_;
  void* at_;
};

// The cell's text as UTF-8, read through the wide message.
std::string CellText(const Tool& tool, HWND list, int row, int column) {
  constexpr int Room = 256;
  RemoteBuffer remote(tool, sizeof(LVITEMW) + Room * sizeof(wchar_t));
  if (!remote.Usable()) return "<no remote memory>";
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = Room - 1;
  item.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof item));
  remote.Write(0, &item, sizeof item);
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.At()));
  wchar_t text[Room]{};
  remote.Read(sizeof item, text, (Room - 1) * sizeof(wchar_t));
  return kiv::Utf8FromWide(text);
}

std::string ColumnTitle(const Tool& tool, HWND list, int column, int& width) {
  RemoteBuffer remote(tool, sizeof(LVCOLUMNA) + 64);
  LVCOLUMNA c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  c.cchTextMax = 63;
  c.pszText = remote.At(sizeof c);
  remote.Write(0, &c, sizeof c);
  if (!SendMessageA(list, LVM_GETCOLUMNA, column, reinterpret_cast<LPARAM>(remote.At())))
    return "<no column>";
  remote.Read(0, &c, sizeof c);
  width = c.cx;
  char text[64]{};
  remote.Read(sizeof c, text, sizeof text - 1);
  return text;
}

// A row's rectangle, in the list's client coordinates.
RECT RowRect(const Tool& tool, HWND list, int row) {
  RemoteBuffer remote(tool, sizeof(RECT));
  RECT rect{};
  rect.left = LVIR_BOUNDS;
  remote.Write(0, &rect, sizeof rect);
  SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(remote.At()));
  remote.Read(0, &rect, sizeof rect);
  return rect;
}

// The centre of a row, in the list's client coordinates.
POINT RowCentre(const Tool& tool, HWND list, int row) {
  const RECT rect = RowRect(tool, list, row);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// A click on a row as the mouse gives it, which marks the row.
void ClickRow(const Tool& tool, HWND list, int row, bool twice = false) {
  const POINT at = RowCentre(tool, list, row);
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageA(list, WM_LBUTTONUP, 0, where);
  if (!twice) return;
  PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
  PostMessageA(list, WM_LBUTTONUP, 0, where);
}

HWND WaitPortSelect(const Tool& tool, const std::string& title = "Port Select") {
  HWND dialog = nullptr;
  WaitUntil(
      [&] {
        for (HWND d : Dialogs(tool))
          if (WindowText(d) == title) dialog = d;
        return dialog != nullptr;
      },
      WindowWait);
  Check(dialog != nullptr, "\"" + title + "\" opens");
  return dialog;
}

// Prints the window's rectangle on the screen, for the demo's screenshot.
void PrintRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  std::printf("rect %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
}

// --- Scenarios ---------------------------------------------------------------------------

void NoMachine(Tool& tool) {
  ExpectBox(tool, "No KIV Device Found", "Warning", nullptr, "no window");
  const Box connect = WaitBox(tool, "Please connect Device!!!");
  Check(connect.window != nullptr, "box \"Please connect Device!!!\" opens");
  if (connect.window == nullptr) return;
  HWND main = connect.owner;
  Check(main != nullptr && WindowText(main) == Title,
        "\"Please connect Device!!!\" is owned by the main window, already titled");
  Check(connect.caption == AppName,
        "its caption is the application name (got \"" + connect.caption + "\")");
  Close(connect.window);
  main = WaitMainWindow(tool);
  ExpectPcClockRuns(main, "with no machine");
  Check(ItemText(main, DeviceField).empty(), "field 1024 stays empty");
  Check(ItemText(main, SpareField).empty(), "field 1025 is empty");
  Check(Enabled(main, SyncTime) && Enabled(main, ResetRtc) && Enabled(main, FwLabel),
        "all controls stay enabled");
  Check(Shown(main, SyncTime) && !Shown(main, ResetRtc) && !Shown(main, DiffLabel),
        "\"Sync Time\" shows; \"Reset RTC\" and \"Diff Time :\" are hidden");
  Check(ItemText(main, 1019) == "PC Time :" && ItemText(main, FwLabel) == "FW Time :" &&
            ItemText(main, 1038) == " Timer ",
        "the labels and the group box carry the template's texts");
  ExpectClosesCleanly(tool, main);
}

HWND PastNoMachineBoxes(Tool& tool) {
  Close(WaitBox(tool, "No KIV Device Found").window);
  Close(WaitBox(tool, "Please connect Device!!!").window);
  return WaitMainWindow(tool);
}

void SyncWithoutMachine(Tool& tool) {
  HWND main = PastNoMachineBoxes(tool);
  Press(main, SyncTime);
  // Sent at the seventh tick of the next PC second: within about 2 s.
  const Box box = WaitBox(tool, "Time Sync Error!!!", 4000);
  Check(box.window != nullptr, "\"Sync Time\" with no machine gives \"Time Sync Error!!!\"");
  if (box.window == nullptr) return;
  Check(box.owner == main && box.caption == AppName,
        "the box is owned by the main window, caption \"kivRtcUtil\"");
  ExpectPcClockRuns(main, "while the box is open");
  Close(box.window);
  Press(main, ResetRtc);
  ExpectBox(tool, "Reset RTC Error!!!", AppName, main, "the main window");
  ExpectClosesCleanly(tool, main);
}

void About(Tool& tool) {
  HWND main = PastNoMachineBoxes(tool);
  struct Case {
    WPARAM command;
    bool opens;
  };
  // The low 4 bits of the command are ignored: 16 to 31 are the About entry.
  for (const Case& c : {Case{16, true}, Case{17, true}, Case{31, true}, Case{32, false}}) {
    PostMessageA(main, WM_SYSCOMMAND, c.command, 0);
    Box about;
    const bool opened = WaitUntil(
        [&] {
          about = FindBox(tool, nullptr);
          return about.window != nullptr && about.caption == "About kivRtcUtil";
        },
        c.opens ? BoxWait : 1500);
    Check(opened == c.opens, "system command " + std::to_string(c.command) +
                                 (c.opens ? " opens" : " does not open") + " the About box");
    if (!opened) continue;
    Check(about.owner == main, "the About box is owned by the main window");
    Check(about.text.find("kivRtcUtil Version 1.0") != std::string::npos,
          "the About box reads \"kivRtcUtil Version 1.0\" (" + about.text + ")");
    ExpectPcClockRuns(main, "while the About box is open");
    Close(about.window);
  }
  ExpectClosesCleanly(tool, main);
}

// Posted while the closing boxes still run their loops, the command can be carried out
// before the window's own last show; so the tool is let settle first, and a command that
// left no trace is posted once more.
bool MinimiseSettled(const Tool& tool, HWND main) {
  WaitForInputIdle(tool.process.hProcess, BoxWait);
  bool minimised = false;
  for (int attempt = 0; attempt < 3 && !minimised; ++attempt) {
    PostMessageA(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    minimised = WaitUntil([&] { return IsIconic(main) != FALSE; }, BoxWait / 3);
  }
  return minimised;
}

// Minimised, the window keeps its clocks (and paints its icon); restored, it shows again.
void Minimise(Tool& tool) {
  HWND main = PastNoMachineBoxes(tool);
  Check(MinimiseSettled(tool, main), "SC_MINIMIZE minimises");
  // The drag icon is not checked here: under Wine, WM_QUERYDRAGICON and WM_GETICON sent from
  // another process answer 0 even for the icon the title bar shows.
  ExpectPcClockRuns(main, "while minimised");
  PostMessageA(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  Check(WaitUntil([&] { return IsIconic(main) == FALSE; }, BoxWait), "SC_RESTORE restores");
  ExpectClosesCleanly(tool, main);
}

void PasswordRefused(Tool& tool) {
  const Box box = WaitBox(tool, "The setting ClockSetPassword is refused");
  Check(box.window != nullptr, "a refused ClockSetPassword is announced at start");
  if (box.window == nullptr) return;
  Check(box.caption == AppName && box.owner != nullptr && WindowText(box.owner) == Title,
        "by a box of the main window");
  Check(box.text.find("longer-than-twenty-chars") == std::string::npos,
        "the box does not show the value");
  Close(box.window);
  HWND main = PastNoMachineBoxes(tool);
  Check(!Enabled(main, SyncTime) && !Enabled(main, ResetRtc),
        "\"Sync Time\" and \"Reset RTC\" are disabled");
  ExpectPcClockRuns(main, "with the password refused");
  ExpectEscapeEnds(tool, main, "with no button enabled from the start");
}

void VersionResource(const char* exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
  std::vector<char> data(size);
  char* value = nullptr;
  UINT length = 0;
  const bool read = size > 0 && GetFileVersionInfoA(exe, 0, size, data.data()) &&
                    VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                                   reinterpret_cast<void**>(&value), &length);
  const std::string version = read ? value : "";
  Check(read && version == kiv::ProjectVersion,
        "the version resource (\"" + version + "\") is the project's version");
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (read) VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length);
  unsigned major = 0, minor = 0;
  std::sscanf(kiv::ProjectVersion, "%u.%u", &major, &minor);
  Check(fixed != nullptr && fixed->dwFileVersionMS == DWORD{MAKELONG(minor, major)},
        "its fixed file version begins with the project's version");
}

// --- Scenarios with kiv-rtc-sim.exe ----------------------------------------------------

// Field 1024 shows a clock text: "YYYY/MM/DD HH:MM:SS".
bool ShowsClock(const std::string& text) {
  return text.size() == 19 && text[4] == '/' && text[13] == ':';
}

// No box within a while: a box that opens is reported and closed.
void ExpectNoBox(const Tool& tool, int ms, const std::string& when) {
  const Box box = WaitBox(tool, nullptr, ms);
  Check(box.window == nullptr || WindowText(box.window) == Title,
        "no box opens " + when + (box.window ? " (got \"" + box.text + "\")" : ""));
  if (box.window != nullptr) Close(box.window);
}

// The machine's clock follows: field 1024 changes each second and keeps a clock text.
void ExpectDeviceClockRuns(HWND main, const std::string& when) {
  Check(WaitUntil([&] { return ShowsClock(ItemText(main, DeviceField)); }, 5000),
        "field 1024 shows the machine's clock " + when);
  const std::string before = ItemText(main, DeviceField);
  Check(WaitUntil([&] { return ItemText(main, DeviceField) != before; }, 3000),
        "field 1024 follows the machine's clock " + when + " (\"" + before + "\")");
}

void OneMachine(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  ExpectNoBox(tool, 1500, "with exactly one machine");
  ExpectDeviceClockRuns(main, "");
  ExpectPcClockRuns(main, "beside it");
  ExpectClosesCleanly(tool, main);
}

// The machine starts far from the PC's clock; after "Sync Time" it holds the PC's second.
void SyncOk(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the sync");
  Check(ItemText(main, DeviceField).starts_with("2001/"), "the machine starts in 2001");
  Press(main, SyncTime);
  const Box box = WaitBox(tool, "Time Sync OK", 5000);
  Check(box.window != nullptr && box.owner == main && box.caption == AppName,
        "\"Sync Time\" gives \"Time Sync OK\", owned by the main window");
  if (box.window == nullptr) return;
  // The timers go on while the box is open.
  ExpectPcClockRuns(main, "while \"Time Sync OK\" is open");
  ExpectDeviceClockRuns(main, "while \"Time Sync OK\" is open");
  Check(WaitUntil([&] { return ItemText(main, DeviceField) == ItemText(main, PcField); }, 3000),
        "the machine then holds the PC's second (" + ItemText(main, DeviceField) + " / " +
            ItemText(main, PcField) + ")");
  Close(box.window);
  ExpectClosesCleanly(tool, main);
}

// One step of the drift scenario (run_window_scenario.sh --steps drift_sets_steps.sh): one
// press and its box, between kivrtc.exe's offsets; the set is kept in the drift state.
void PressOnce(Tool& tool, int button, const char* done) {
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the press");
  Press(main, button);
  const Box box = WaitBox(tool, done, 5000);
  Check(box.window != nullptr, std::string("the press gives \"") + done + "\"");
  if (box.window != nullptr) Close(box.window);
  ExpectClosesCleanly(tool, main);
}

void DriftSync(Tool& tool) {
  PressOnce(tool, SyncTime, "Time Sync OK");
}

void DriftReset(Tool& tool) {
  PressOnce(tool, ResetRtc, "Reset RTC OK");
}

// The machine's clock minus the PC's local time, in ms, at the first reading after each set
// that the simulator's trace (KIV_SCENARIO_TRACE) shows. The PC's local offset is taken from
// the sets themselves: each carries the local second that began about as it arrived.
std::vector<double> OffsetsAfterSets(const char* tracePath) {
  std::vector<double> offsets;
  std::FILE* trace = std::fopen(tracePath, "r");
  if (trace == nullptr) return offsets;
  char line[512];
  bool set = false;
  std::int64_t localMinusWallUs = 0;
  while (std::fgets(line, sizeof line, trace) != nullptr) {
    long long wall = 0;
    int machine = 0;
    char date[16]{}, time[24]{}, command[32]{};
    if (std::sscanf(line, "%lld %d %15s %23s %31s", &wall, &machine, date, time, command) != 5)
      continue;
    if (std::strcmp(command, "SetRTCDirect") == 0) {
      const char* to = std::strstr(line, " set ");
      set = to != nullptr;
      std::int64_t seconds = 0;
      if (set && kiv::ParseCivilSeconds(std::string(to + 5, 19).c_str(), seconds))
        localMinusWallUs = (seconds * 1000000 - wall + 500000) / 1000000 * 1000000;
      continue;
    }
    if (!set || std::strcmp(command, "ReadRTC") != 0 || std::strlen(time) < 10) continue;
    set = false;
    std::int64_t seconds = 0;
    if (!kiv::ParseCivilSeconds((std::string(date) + " " + std::string(time, 8)).c_str(), seconds))
      continue;
    const std::int64_t machineUs = seconds * 1000000 + std::atoll(time + 9);
    offsets.push_back(static_cast<double>(machineUs - wall - localMinusWallUs) / 1000.0);
  }
  std::fclose(trace);
  return offsets;
}

// Twenty presses spread over the second: each gives one "Time Sync OK" within two seconds and
// leaves the machine within 20 ms of the PC's clock under Wine.
void SyncTwenty(Tool& tool) {
  constexpr int Presses = 20;
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the syncs");
  int late = 0;
  for (int i = 0; i < Presses; ++i) {
    std::this_thread::sleep_for(milliseconds(100 + (i * 53) % 1000));
    const auto pressed = Clock::now();
    Press(main, SyncTime);
    const Box box = WaitBox(tool, "Time Sync OK", 5000);
    // Polled every 20 ms: an upper bound.
    if (box.window == nullptr || Clock::now() - pressed > milliseconds(2000)) ++late;
    if (box.window == nullptr) break;
    Close(box.window);
  }
  Check(late == 0,
        "every press gives \"Time Sync OK\" within 2 s (" + std::to_string(late) + " did not)");
  std::this_thread::sleep_for(milliseconds(400));
  const char* tracePath = std::getenv("KIV_SCENARIO_TRACE");
  std::vector<double> offsets = OffsetsAfterSets(tracePath != nullptr ? tracePath : "");
  Check(offsets.size() == static_cast<std::size_t>(Presses),
        "one SetRTCDirect per press, each read after (" + std::to_string(offsets.size()) + ")");
  if (offsets.empty()) return;
  for (double& offset : offsets) offset = offset < 0 ? -offset : offset;
  std::sort(offsets.begin(), offsets.end());
  const double p99 = offsets[std::min(offsets.size() - 1, static_cast<std::size_t>(Presses) - 1)];
  std::printf("note |offset| after %zu syncs: median %.3f ms, p99 %.3f ms\n", offsets.size(),
              offsets[offsets.size() / 2], p99);
  Check(p99 <= 20.0, "the machine within 20 ms of the PC's clock after each sync");
  ExpectClosesCleanly(tool, main);
}

// --- Older and coarser Windows clocks (the grain shim, run_window_scenario.sh --grains) -----

int SettingOr(const char* name, int otherwise) {
  char text[32]{};
  const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  return n > 0 && n < sizeof text ? std::atoi(text) : otherwise;
}

std::string FileText(const char* path) {
  std::string text;
  if (std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
  }
  return text;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The timer periods the tool took and gave back, as the shim logged them.
std::string PeriodLog() {
  return FileText(std::getenv("KIV_GRAIN_LOG"));
}

int SetsInTrace() {
  return CountOf(FileText(std::getenv("KIV_SCENARIO_TRACE")), " SetRTCDirect ");
}

// Presses spread over the second, with the clocks the shim gives (KIV_SCENARIO_PRESSES, 10
// unless given): each gives one "Time Sync OK" within two seconds, never "Time Sync Error!!!",
// and leaves the machine within KIV_SCENARIO_RESIDUAL_MS (16) of the PC's clock. The tool holds
// a 1 ms timer period from each plan to its set, and gives it back. Then a burst of fifty
// presses 10 ms apart is one set and one box.
void SyncWithGrains(Tool& tool) {
  const int presses = SettingOr("KIV_SCENARIO_PRESSES", 10);
  const double limitMs = SettingOr("KIV_SCENARIO_RESIDUAL_MS", 16);
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the syncs");
  int late = 0, errors = 0, periodsHeld = 0;
  for (int i = 0; i < presses; ++i) {
    std::this_thread::sleep_for(milliseconds(100 + (i * 53) % 1000));
    const auto pressed = Clock::now();
    Press(main, SyncTime);
    Box box;
    WaitUntil([&] { return (box = FindBox(tool, "Time Sync")).window != nullptr; }, 5000);
    if (box.window == nullptr || Clock::now() - pressed > milliseconds(2000)) ++late;
    if (box.window == nullptr) break;
    if (box.text != "Time Sync OK") ++errors;
    // The box follows the set: the period was given back before it opened.
    const std::string periods = PeriodLog();
    periodsHeld += CountOf(periods, "begin 1 ") == i + 1 && CountOf(periods, "end 1 ") == i + 1;
    Close(box.window);
  }
  Check(errors == 0, "no press gives \"Time Sync Error!!!\" (" + std::to_string(errors) + " did)");
  Check(late == 0, "every press gives its box within 2 s (" + std::to_string(late) + " did not)");
  Check(periodsHeld == presses,
        "each set held a 1 ms timer period and gave it back before its box (" +
            std::to_string(periodsHeld) + " of " + std::to_string(presses) + ")");
  std::this_thread::sleep_for(milliseconds(400));
  std::vector<double> offsets = OffsetsAfterSets(std::getenv("KIV_SCENARIO_TRACE"));
  Check(offsets.size() == static_cast<std::size_t>(presses),
        "one SetRTCDirect per press, each read after (" + std::to_string(offsets.size()) + ")");
  if (!offsets.empty()) {
    double sum = 0;
    for (double o : offsets) sum += o;
    for (double& offset : offsets) offset = offset < 0 ? -offset : offset;
    std::sort(offsets.begin(), offsets.end());
    const std::size_t p99 = std::min(offsets.size() - 1, (offsets.size() * 99 + 99) / 100 - 1);
    std::printf("note residual after %zu syncs: mean %+.3f ms, |median| %.3f ms, |p99| %.3f ms\n",
                offsets.size(), sum / static_cast<double>(offsets.size()),
                offsets[offsets.size() / 2], offsets[p99]);
    Check(offsets[p99] <= limitMs, "the machine within " +
                                       std::to_string(static_cast<int>(limitMs)) +
                                       " ms of the PC's clock after each sync");
  }

  // Fifty presses 10 ms apart: while the set is requested, planned, sent and its box open.
  const int setsBefore = SetsInTrace();
  Box box;
  for (int i = 0; i < 50; ++i) {
    Press(main, SyncTime);
    std::this_thread::sleep_for(milliseconds(10));
    if (box.window == nullptr) box = FindBox(tool, "Time Sync");
  }
  if (box.window == nullptr) box = WaitBox(tool, "Time Sync", 5000);
  Check(box.window != nullptr && box.text == "Time Sync OK", "the burst gives \"Time Sync OK\"");
  std::this_thread::sleep_for(milliseconds(1500));
  int boxes = 0;
  for (HWND d : Dialogs(tool)) boxes += WindowText(d) != Title;
  Check(boxes == 1, "one box for the burst (" + std::to_string(boxes) + " open)");
  if (box.window != nullptr) Close(box.window);
  ExpectNoBox(tool, 2500, "after the burst's box");
  Check(SetsInTrace() == setsBefore + 1,
        "the burst is one SetRTCDirect (" + std::to_string(SetsInTrace() - setsBefore) + ")");
  ExpectClosesCleanly(tool, main);
}

// The local second minus the PC's true UTC second that the last set's record carries: the
// record's second begins as the set arrives, so this is the tool's local offset then.
std::optional<std::int64_t> LastSetLocalOffsetSeconds() {
  std::optional<std::int64_t> offset;
  const std::string trace = FileText(std::getenv("KIV_SCENARIO_TRACE"));
  for (std::size_t at = 0; at < trace.size();) {
    const std::size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? trace.size() : end + 1;
    const std::size_t to = line.find(" SetRTCDirect ");
    const std::size_t set = line.find(" set ");
    std::int64_t seconds = 0;
    if (to == std::string::npos || set == std::string::npos ||
        !kiv::ParseCivilSeconds(line.substr(set + 5, 19).c_str(), seconds))
      continue;
    const long long wall = std::atoll(line.c_str());
    offset = (seconds * 1000000 - wall + 500000) / 1000000;
  }
  return offset;
}

// The tool's local offset now, as a UTC-minus-local bias would give it.
std::int64_t LocalOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  localtime_s(&local, &now);
  gmtime_s(&utc, &now);
  return (static_cast<std::int64_t>(local.tm_yday) - utc.tm_yday) * 86400 +
         (local.tm_hour - utc.tm_hour) * 3600 + (local.tm_min - utc.tm_min) * 60 +
         (local.tm_sec - utc.tm_sec);
}

void SetShimEvent(const char* name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  Check(event != nullptr, std::string("the shim's event ") + name + " is there");
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

// Presses "Sync Time", waits for the set to be planned (it holds its timer period then) and
// makes the change; true when the change came before the set went out (its period given back).
bool ChangeWhileASetIsPlanned(HWND main, int set, const std::function<void()>& change) {
  Press(main, SyncTime);
  const bool planned = WaitUntil([&] { return CountOf(PeriodLog(), "begin 1 ") >= set; }, 5000);
  change();
  return planned && CountOf(PeriodLog(), "end 1 ") < set;
}

// The zone changes, then the PC's clock is stepped, each while a set is planned: the set goes
// out planned again, with the new local time, and field 1023 shows the new time within a tick.
// The shim gives the zone (KIV_GRAIN_ZONE_MIN, 90) and the step (KIV_GRAIN_STEP_MS, an hour).
void ClockChanges(Tool& tool) {
  const std::int64_t zoneS = SettingOr("KIV_GRAIN_ZONE_MIN", 0) * 60;
  const std::int64_t stepS = SettingOr("KIV_GRAIN_STEP_MS", 0) / 1000;
  const std::int64_t base = LocalOffsetSeconds();
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the changes");
  Check(WaitUntil([&] { return ShowsPcTime(main); }, 2000), "field 1023 shows the PC's time");
  struct Change {
    const char* what;
    const char* event;
    UINT message;
    std::int64_t shiftS;  // of field 1023 and the record, from the start
  };
  const Change changes[] = {
      {"the zone changes", "kiv-grain-zone", WM_SETTINGCHANGE, zoneS},
      {"the PC's clock is stepped", "kiv-grain-step", WM_TIMECHANGE, zoneS + stepS},
  };
  int set = 0;
  for (const Change& c : changes) {
    const bool inTime = ChangeWhileASetIsPlanned(main, ++set, [&] {
      SetShimEvent(c.event);
      DWORD_PTR ignored = 0;
      SendMessageTimeoutA(HWND_BROADCAST, c.message, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    });
    const auto changed = Clock::now();
    const auto shows = [&] {
      const std::string shown = ItemText(main, PcField);
      const std::time_t now = std::time(nullptr) + c.shiftS;
      return shown == LocalClockText(now) || shown == LocalClockText(now - 1);
    };
    const bool followed = WaitUntil(shows, 2000);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - changed).count();
    Check(followed && took <= 250, std::string("field 1023 follows within a tick when ") + c.what +
                                       " (" + std::to_string(took) + " ms, \"" +
                                       ItemText(main, PcField) + "\")");
    const Box box = WaitBox(tool, "Time Sync", 5000);
    Check(box.window != nullptr && box.text == "Time Sync OK",
          std::string("the set planned before ") + c.what + " gives \"Time Sync OK\"");
    if (box.window != nullptr) Close(box.window);
    Check(inTime, std::string(c.what) + " while the set was planned");
    const std::optional<std::int64_t> offset = LastSetLocalOffsetSeconds();
    Check(offset && *offset == base + c.shiftS,
          std::string("the set planned before ") + c.what + " carries the new local time (" +
              (offset ? std::to_string(*offset - base) : std::string("no set")) + " s from " +
              std::to_string(c.shiftS) + " s)");
  }
  ExpectClosesCleanly(tool, main);
}

void WrongPassword(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "");
  const std::string before = ItemText(main, DeviceField);
  Press(main, SyncTime);
  ExpectBox(tool, "Time Sync Error!!!", AppName, main, "the main window");
  Check(ItemText(main, DeviceField).starts_with("2001/"), "the machine's clock was not set");
  Check(Enabled(main, SyncTime), "\"Sync Time\" stays enabled");
  ExpectClosesCleanly(tool, main);
}

// The user's settings file names a password the machine does not hold.
void WrongPasswordFile(Tool& tool) {
  WrongPassword(tool);
}

void WriteSettingsFile(const char* content) {
  char appData[MAX_PATH]{};
  GetEnvironmentVariableA("APPDATA", appData, sizeof appData);
  const std::string dir = std::string(appData) + "\\kivRtcUtil";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string path = dir + "\\kivRtcUtil.ini";
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr, "the settings file " + path + " is written");
  if (file == nullptr) std::exit(1);
  std::fputs(content, file);
  std::fclose(file);
}

// Readings from the fifth carry weekday 255, ten of them; then good again.
void ClockFault(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  Check(WaitUntil([&] { return ItemText(main, DeviceField) == "RTC Timer Error!!!"; }, 8000),
        "weekday 255 gives \"RTC Timer Error!!!\" in field 1024");
  Check(!Enabled(main, SyncTime) && !Enabled(main, ResetRtc),
        "\"Sync Time\" and \"Reset RTC\" are disabled");
  Check(Enabled(main, DeviceField) && Enabled(main, FwLabel), "the clock field stays enabled");
  ExpectNoBox(tool, 500, "for the fault");
  ExpectDeviceClockRuns(main, "after the fault readings");
  Check(!Enabled(main, SyncTime) && !Enabled(main, ResetRtc), "the two buttons stay disabled");
  ExpectEscapeEnds(tool, main, "after the fault disabled \"Sync Time\"");
}

// The machine is unplugged a few seconds after the simulator is ready.
void Unplug(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "before the unplug");
  Check(WaitUntil([&] { return ItemText(main, DeviceField).empty(); }, 15000),
        "field 1024 is emptied after the unplug");
  Check(ItemText(main, SpareField).empty(), "field 1025 is empty");
  bool allDisabled = true;
  for (int id : {SyncTime, ResetRtc, FwLabel, DeviceField, DiffLabel, SpareField})
    allDisabled = allDisabled && !Enabled(main, id);
  Check(allDisabled, "1016, 1017, 1021, 1024, 1022 and 1025 are disabled");
  ExpectNoBox(tool, 1500, "for the loss");
  ExpectPcClockRuns(main, "after the loss");
  Check(ItemText(main, DeviceField).empty(), "field 1024 stays empty");
  Press(main, SyncTime);  // disabled; a posted command still reaches the handler
  ExpectBox(tool, "Time Sync Error!!!", AppName, main, "the main window");
  // "Sync Time" had the focus when the loss disabled it.
  ExpectEscapeEnds(tool, main, "after the loss");
}

// Machine 2's ID is UTF-8 with a letter outside ASCII and two outside the ANSI code page.
constexpr const char* MachineIds[] = {"KIV-RTC-SIM-1", "KIV-\xc3\x9c-\xe6\x99\x82\xe8\xa8\x88"};

void ExpectRows(const Tool& tool, HWND list) {
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  Check(rows == 2, "the list has two rows (" + std::to_string(rows) + ")");
  struct Column {
    const char* title;
    int width;
  };
  const Column columns[] = {{"Port", 62}, {"Dev ID", 200}, {"Dev Name", 200}};
  for (int c = 0; c < 3; ++c) {
    int width = 0;
    const std::string title = ColumnTitle(tool, list, c, width);
    Check(title == columns[c].title && width == columns[c].width,
          "column " + std::to_string(c) + " is \"" + columns[c].title + "\", " +
              std::to_string(columns[c].width) + " pixels (" + title + ", " +
              std::to_string(width) + ")");
  }
  for (int r = 0; r < 2; ++r) {
    const std::string n = std::to_string(r + 1);
    const std::string port = CellText(tool, list, r, 0);
    Check(port.size() == 6 && port.starts_with("USB"), "row " + n + " names its port: " + port);
    const std::string id = CellText(tool, list, r, 1);
    Check(id == MachineIds[r] && CellText(tool, list, r, 2) == "Simulated RTC " + n,
          "row " + n + " shows machine " + n + "'s ID and name (" + id + ")");
  }
  const LRESULT styles = SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  Check(styles == (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
        "the list selects full rows and draws grid lines, nothing else");
}

// "Select" with no row, then the second row marked and Enter.
void PortSelect(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  HWND list = GetDlgItem(dialog, PortList);
  ExpectRows(tool, list);
  // The first row is marked at open; a click below the rows takes the mark away.
  const POINT below = RowCentre(tool, list, 1);
  const LPARAM where = MAKELPARAM(below.x, below.y + 40);
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageA(list, WM_LBUTTONUP, 0, where);
  Check(WaitUntil([&] { return SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0; }, 3000),
        "a click below the rows leaves none marked");
  Press(dialog, SelectButton);
  ExpectBox(tool, "No KVI Device Selected !!!", nullptr, nullptr, "no window");
  Check(IsWindowVisible(dialog) != FALSE, "\"Port Select\" stays open");
  ClickRow(tool, list, 1);
  Check(WaitUntil([&] { return SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0) == 1; }, 3000),
        "a click marks the second row");
  PostMessageA(list, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageA(list, WM_KEYUP, VK_RETURN, 0);
  HWND main = WaitMainWindow(tool);
  Check(!IsWindow(dialog), "Enter acts as \"Select\": the dialog closed");
  ExpectNoBox(tool, 1000, "after the choice");
  ExpectDeviceClockRuns(main, "of the chosen machine");
  Check(ItemText(main, DeviceField).starts_with("2001/"),
        "it is machine 2's clock, which started in 2001");
  ExpectClosesCleanly(tool, main);
}

// --- What a screen reader reads: each control's object (MSAA), as AccessibleObjectFromWindow
// gives it from outside the tool --------------------------------------------------------

struct Msaa {
  bool read = false;
  std::string name, value;
  long role = 0, state = 0;
};

std::string Utf8Of(BSTR text) {
  std::string out = text != nullptr ? kiv::Utf8FromWide(text) : "";
  SysFreeString(text);
  return out;
}

Msaa MsaaOf(HWND control) {
  Msaa m;
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&object))) ||
      object == nullptr)
    return m;
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR text = nullptr;
  if (object->get_accName(self, &text) == S_OK) m.name = Utf8Of(text);
  text = nullptr;
  if (object->get_accValue(self, &text) == S_OK) m.value = Utf8Of(text);
  VARIANT role{}, state{};
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) m.role = role.lVal;
  if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4) m.state = state.lVal;
  object->Release();
  m.read = true;
  return m;
}

bool Invisible(const Msaa& m) {
  return (m.state & STATE_SYSTEM_INVISIBLE) != 0;
}

// Prints every control of window as a screen reader finds it, in the window's order, and
// fails on one in view without a name.
void ReadControls(HWND window, const std::string& what) {
  std::printf("msaa %s: \"%s\"\n", what.c_str(), MsaaOf(window).name.c_str());
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const Msaa m = MsaaOf(child);
    std::printf("msaa   %d: name \"%s\" value \"%s\" role %ld%s%s\n", GetDlgCtrlID(child),
                m.name.c_str(), m.value.c_str(), m.role, Invisible(m) ? ", out of view" : "",
                (m.state & STATE_SYSTEM_UNAVAILABLE) != 0 ? ", unavailable" : "");
    Check(m.read, what + ": control " + std::to_string(GetDlgCtrlID(child)) + " has an object");
    if (!Invisible(m))
      Check(!m.name.empty(),
            what + ": control " + std::to_string(GetDlgCtrlID(child)) + " in view has a name");
  }
  std::fflush(stdout);
}

// The screen's pixel at a point of the list's client area.
COLORREF PixelOf(HWND list, int x, int y) {
  POINT at{x, y};
  ClientToScreen(list, &at);
  HDC screen = GetDC(nullptr);
  const COLORREF pixel = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return pixel;
}

kiv::Rgb RgbOf(COLORREF c) {
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// The focused row's frame stands out by at least 3:1 (WCAG 2's focus indicator) from the row
// inside it and from the row below, on a line right of the first column's text.
void ExpectFocusFrame(const Tool& tool, HWND list, int row) {
  const RECT r = RowRect(tool, list, row);
  const RECT next = RowRect(tool, list, row - 1);  // above: the first row
  const int x = r.left + 40;
  COLORREF topEdge = 0, inside = 0, above = 0;
  double onRow = 0, onNext = 0;
  // Painted once the list has handled its key.
  WaitUntil(
      [&] {
        topEdge = PixelOf(list, x, r.top + 1);
        inside = PixelOf(list, x, (r.top + r.bottom) / 2);
        above = PixelOf(list, x, (next.top + next.bottom) / 2);
        onRow = kiv::ContrastRatio(RgbOf(topEdge), RgbOf(inside));
        onNext = kiv::ContrastRatio(RgbOf(topEdge), RgbOf(above));
        return onRow >= 3.0 && onNext >= 3.0;
      },
      2000);
  const auto hex = [](COLORREF c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return std::string(text);
  };
  char ratios[64];
  std::snprintf(ratios, sizeof ratios, "%.2f:1 and %.2f:1", onRow, onNext);
  Check(onRow >= 3.0 && onNext >= 3.0,
        "the focused row's frame stands out: " + hex(topEdge) + " on the row's " + hex(inside) +
            ", beside the row above's " + hex(above) + ": " + ratios);
}

// From the keyboard alone with the machines' names as written: the first row marked and
// focused at open; Tab, Tab, Down, Enter choose the second machine. Screen readers find the
// list named, the fields named by their labels with the times as values, and the hidden and
// the empty controls out of view.
void PortSelectKeys(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  HWND list = GetDlgItem(dialog, PortList);
  ExpectRows(tool, list);
  const auto state = [&](int row) {
    return static_cast<UINT>(
        SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED));
  };
  Check(state(0) == (LVIS_SELECTED | LVIS_FOCUSED) &&
            SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0) == 0,
        "the first row is marked and has the list's focus at open");
  ReadControls(dialog, "\"Port Select\"");
  const Msaa named = MsaaOf(list);
  Check(named.name == "KIV Devices", "the list is named \"KIV Devices\" (\"" + named.name + "\")");
  Check(Front(dialog), "\"Port Select\" is in front");
  Check(FocusOf(tool) == GetDlgItem(dialog, IDCANCEL),
        "the focus starts on \"Cancel\" (" + Describe(FocusOf(tool)) + ")");
  HWND select = GetDlgItem(dialog, SelectButton);
  const bool tabbed = KeyUntil(VK_TAB, [&] { return FocusOf(tool) == select; }) &&
                      KeyUntil(VK_TAB, [&] { return FocusOf(tool) == list; });
  Check(tabbed, "Tab, Tab reach \"Select\", then the list (" + Describe(FocusOf(tool)) + ")");
  Check(KeyUntil(VK_DOWN,
                 [&] {
                   return state(1) == (LVIS_SELECTED | LVIS_FOCUSED) && state(0) == 0 &&
                          SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0) == 1;
                 }),
        "Down moves the mark and the focus one row, to the second");
  ExpectFocusFrame(tool, list, 1);
  Key(VK_RETURN);
  HWND main = WaitMainWindow(tool);
  Check(!IsWindow(dialog), "Enter in the list chose its row: the dialog closed");
  ExpectDeviceClockRuns(main, "of the chosen machine");
  Check(ItemText(main, DeviceField).starts_with("2001/"),
        "it is machine 2's clock, which started in 2001");

  ReadControls(main, "the main window");
  for (const auto& [field, name] :
       {std::pair{PcField, "PC Time"}, std::pair{DeviceField, "FW Time"}}) {
    const Msaa m = MsaaOf(GetDlgItem(main, field));
    Check(m.name == name && ShowsClock(m.value) && m.role == ROLE_SYSTEM_STATICTEXT,
          "field " + std::to_string(field) + " reads as \"" + name +
              "\" with the time as its value (\"" + m.name + "\", \"" + m.value + "\")");
  }
  for (const int hidden : {ResetRtc, DiffLabel, SpareField})
    Check(Invisible(MsaaOf(GetDlgItem(main, hidden))),
          "control " + std::to_string(hidden) + " is out of view (hidden, or always empty)");
  const Msaa group = MsaaOf(GetDlgItem(main, 1038));
  Check(group.name == "Timer" && group.role == ROLE_SYSTEM_GROUPING,
        "the group box reads as \"Timer\" (\"" + group.name + "\")");
  const bool inFront = Front(main);
  Check(inFront && FocusOf(tool) == GetDlgItem(main, SyncTime),
        "the focus is on \"Sync Time\" (" + Describe(FocusOf(tool)) + ")");
  ExpectEscapeEnds(tool, main, "after the choice");
}

void PortSelectDoubleClick(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  ClickRow(tool, GetDlgItem(dialog, PortList), 0, true);
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "after a double-click on the first row");
  Check(!ItemText(main, DeviceField).starts_with("2001/"),
        "it is machine 1's clock, not machine 2's from 2001");
  ExpectClosesCleanly(tool, main);
}

// Enter at open is the focused button, "Cancel", as in the dialog's template.
void PortSelectCancel(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  Check(Front(dialog), "\"Port Select\" is in front");
  Check(FocusOf(tool) == GetDlgItem(dialog, IDCANCEL),
        "the focus is on \"Cancel\" (" + Describe(FocusOf(tool)) + ")");
  Key(VK_RETURN);
  const Box connect = WaitBox(tool, "Please connect Device!!!");
  Check(connect.window != nullptr && connect.owner != nullptr,
        "Enter on \"Cancel\" gives \"Please connect Device!!!\" from the main window");
  if (connect.window == nullptr) return;
  Close(connect.window);
  HWND main = WaitMainWindow(tool);
  ExpectPcClockRuns(main, "with no machine chosen");
  Check(ItemText(main, DeviceField).empty(), "field 1024 stays empty");
  ExpectClosesCleanly(tool, main);
}

// Ten machines, a table of 8: the title says that the first 8 are shown.
void PortSelectMany(Tool& tool) {
  HWND dialog = WaitPortSelect(tool, "Port Select - the first 8 of 10 machines");
  if (dialog == nullptr) return;
  const LRESULT rows = SendMessageA(GetDlgItem(dialog, PortList), LVM_GETITEMCOUNT, 0, 0);
  Check(rows == 8, "the list shows 8 rows (" + std::to_string(rows) + ")");
  Check(Front(dialog), "\"Port Select\" is in front");
  Key(VK_ESCAPE);
  const Box connect = WaitBox(tool, "Please connect Device!!!");
  if (connect.window == nullptr) return;
  Close(connect.window);
  ExpectClosesCleanly(tool, WaitMainWindow(tool));
}

// Eight machines that each take 300 ms to answer, the third not at all: probed one after
// another they would keep "Port Select" away for about 7 s; probed at once, each wait counts
// once.
void PortSelectSlow(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  const long long took =
      std::chrono::duration_cast<milliseconds>(Clock::now() - tool.started).count();
  Check(took < 4000,
        "\"Port Select\" opens within 4 s of the start (" + std::to_string(took) + " ms)");
  HWND list = GetDlgItem(dialog, PortList);
  const LRESULT rows = SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
  Check(rows == 7, "the list shows the 7 machines that answer (" + std::to_string(rows) + ")");
  std::string ports;
  for (int row = 0; row < rows; ++row) ports += CellText(tool, list, row, 0) + " ";
  Check(ports == "USB000 USB001 USB003 USB004 USB005 USB006 USB007 ",
        "the rows are in port order (" + ports + ")");
  Press(dialog, IDCANCEL);
  const Box connect = WaitBox(tool, "Please connect Device!!!");
  if (connect.window == nullptr) return;
  Close(connect.window);
  ExpectClosesCleanly(tool, WaitMainWindow(tool));
}

// --- Machines plugged in and out while the tool runs -----------------------------------

// What the simulator printed so far (its log, named by run_window_scenario.sh).
std::string SimLog() {
  char path[MAX_PATH]{};
  if (GetEnvironmentVariableA("KIV_SIM_LOG", path, sizeof path) == 0) return {};
  std::string text;
  if (FILE* file = std::fopen(path, "rb")) {
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
  }
  return text;
}

// Waits for the simulator's line after from, looking every 5 ms; returns where it ended
// (std::string::npos when it did not come) and when it was seen.
std::size_t WaitSimLine(const std::string& line, std::size_t from, int ms,
                        Clock::time_point& seen) {
  std::size_t at = std::string::npos;
  const auto end = Clock::now() + milliseconds(ms);
  while ((at = SimLog().find(line, from)) == std::string::npos && Clock::now() < end)
    std::this_thread::sleep_for(milliseconds(5));
  seen = Clock::now();
  return at == std::string::npos ? at : at + line.size();
}

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Waits (looking every 5 ms) and says how long it took, or -1.
long long TimeUntil(const std::function<bool()>& done, int ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (Clock::now() > start + milliseconds(ms)) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return MillisSince(start);
}

bool MachineControlsDisabled(HWND main) {
  for (int id : {SyncTime, ResetRtc, FwLabel, DeviceField, DiffLabel, SpareField})
    if (Enabled(main, id)) return false;
  return true;
}

constexpr char PluggedLine[] = "kiv-rtc-sim: plugged machine 1";
constexpr char UnpluggedLine[] = "kiv-rtc-sim: unplugged machine 1";
// A lost machine's fields are empty within this of the simulator's line.
constexpr long long UnplugBound = 500;
// A machine plugged in shows its clock within this: the settling time, the probe with its
// drains and the first reading.
constexpr long long PlugBound = 500;

// The window came up with no machine before the simulator plugged one in.
HWND UpBeforeThePlug(Tool& tool) {
  HWND main = PastNoMachineBoxes(tool);
  Check(SimLog().find(PluggedLine) == std::string::npos,
        "the window is up before the machine is plugged in");
  Check(ItemText(main, DeviceField).empty(), "field 1024 is empty with no machine");
  return main;
}

// Started with no machine: one is plugged in, unplugged and plugged back.
void PlugLater(Tool& tool) {
  HWND main = UpBeforeThePlug(tool);
  Clock::time_point seen;
  std::size_t from = WaitSimLine(PluggedLine, 0, 20000, seen);
  Check(from != std::string::npos, "the simulator plugs the machine in");
  if (from == std::string::npos) return;
  long long took = TimeUntil([&] { return ShowsClock(ItemText(main, DeviceField)); }, 3000);
  if (took >= 0) took = MillisSince(seen);  // from the line, not from the look
  Check(took >= 0 && took <= PlugBound, "its clock shows within " + std::to_string(PlugBound) +
                                            " ms of the \"plugged\" line (" + std::to_string(took) +
                                            " ms)");
  ExpectNoBox(tool, 300, "when the machine is taken up");
  ExpectDeviceClockRuns(main, "of the machine plugged in");
  Check(Enabled(main, SyncTime), "\"Sync Time\" is enabled");

  from = WaitSimLine(UnpluggedLine, from, 20000, seen);
  Check(from != std::string::npos, "the simulator unplugs it");
  if (from == std::string::npos) return;
  took = TimeUntil(
      [&] { return ItemText(main, DeviceField).empty() && MachineControlsDisabled(main); }, 3000);
  if (took >= 0) took = MillisSince(seen);
  Check(took >= 0 && took <= UnplugBound,
        "fields empty and controls disabled within 500 ms of the \"unplugged\" line (" +
            std::to_string(took) + " ms)");
  ExpectNoBox(tool, 1000, "for the unplug");

  from = WaitSimLine(PluggedLine, from, 20000, seen);
  Check(from != std::string::npos, "the simulator plugs it back");
  if (from == std::string::npos) return;
  took = TimeUntil([&] { return ShowsClock(ItemText(main, DeviceField)); }, 3000);
  if (took >= 0) took = MillisSince(seen);
  Check(took >= 0 && took <= PlugBound, "plugged back, its clock shows within " +
                                            std::to_string(PlugBound) + " ms (" +
                                            std::to_string(took) + " ms)");
  Check(!MachineControlsDisabled(main) && Enabled(main, SyncTime),
        "its controls are enabled again");
  ExpectDeviceClockRuns(main, "after it came back");
  ExpectNoBox(tool, 300, "when it comes back");
  ExpectClosesCleanly(tool, main);
}

// Two machines plugged in at once: the user is asked which.
void PlugTwo(Tool& tool) {
  UpBeforeThePlug(tool);
  Clock::time_point seen;
  Check(WaitSimLine("kiv-rtc-sim: plugged machine 2", 0, 20000, seen) != std::string::npos,
        "the simulator plugs both machines in");
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  HWND list = GetDlgItem(dialog, PortList);
  Check(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 2, "\"Port Select\" lists both");
  ClickRow(tool, list, 1, true);
  HWND main = WaitMainWindow(tool);
  ExpectDeviceClockRuns(main, "of the machine chosen");
  Check(ItemText(main, DeviceField).starts_with("2001/"), "it is machine 2, which started in 2001");
  ExpectClosesCleanly(tool, main);
}

struct Resources {
  long long handles = 0, gdi = 0;
  std::string Text() const {
    return std::to_string(handles) + " handles, " + std::to_string(gdi) + " GDI objects";
  }
};

// Wine answers GetProcessHandleCount and GetGuiResources with 0 (stubs); the counts then come
// from where Wine keeps them: the system's handle list (SystemExtendedHandleInformation) and
// the process's own GDI handle table, whose address its PEB holds.
struct HandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG access;
  USHORT creatorBackTrace;
  USHORT objectType;
  ULONG attributes;
  ULONG reserved;
};
struct HandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry handles[1];
};
struct GdiCell {
  std::uint64_t object;
  std::uint32_t owner;
  std::uint16_t unique;
  std::uint8_t type;  // 0: free
  std::uint8_t flags;
  std::uint64_t user;
};
constexpr ULONG SystemExtendedHandleInformation = 64;
constexpr std::size_t GdiCells = 0x10000;
constexpr std::size_t PebGdiTableOffset = 0xF8;

using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryProcess = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

template <class Function>
Function NtFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

long long HandlesInList(DWORD pid) {
  static std::vector<char> room(8 << 20);
  ULONG got = 0;
  const auto query = NtFunction<QuerySystem>("NtQuerySystemInformation");
  if (query == nullptr || query(SystemExtendedHandleInformation, room.data(),
                                static_cast<ULONG>(room.size()), &got) != 0)
    return -1;
  const auto* list = reinterpret_cast<const HandleList*>(room.data());
  long long mine = 0;
  for (ULONG_PTR k = 0; k < list->count; ++k) mine += list->handles[k].processId == pid;
  return mine;
}

long long GdiObjectsInTable(HANDLE process) {
  struct {
    void* reserved1;
    void* peb;
    void* reserved2[4];
  } basic{};
  ULONG got = 0;
  const auto query = NtFunction<QueryProcess>("NtQueryInformationProcess");
  void* table = nullptr;
  SIZE_T read = 0;
  if (query == nullptr || query(process, 0, &basic, sizeof basic, &got) != 0 ||
      !ReadProcessMemory(process, static_cast<char*>(basic.peb) + PebGdiTableOffset, &table,
                         sizeof table, &read) ||
      table == nullptr)
    return -1;
  static std::vector<GdiCell> cells(GdiCells);
  if (!ReadProcessMemory(process, table, cells.data(), cells.size() * sizeof(GdiCell), &read))
    return -1;
  return std::count_if(cells.begin(), cells.end(), [](const GdiCell& c) { return c.type != 0; });
}

Resources ResourcesOf(const Tool& tool) {
  Resources r;
  DWORD handles = 0;
  GetProcessHandleCount(tool.process.hProcess, &handles);
  r.handles = handles != 0 ? handles : HandlesInList(tool.id());
  const DWORD gdi = GetGuiResources(tool.process.hProcess, GR_GDIOBJECTS);
  r.gdi = gdi != 0 ? gdi : GdiObjectsInTable(tool.process.hProcess);
  return r;
}

// Ten times unplugged and plugged back: each time taken up again, and nothing of the
// process's handles or window-system objects left behind. The counts before are taken after
// a first unplug and plug: under Wine the first one leaves one to three handles more (seen,
// not traced to their owner), once; later ones leave at most a transient one or two.
void PlugCycles(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  Check(WaitUntil([&] { return ShowsClock(ItemText(main, DeviceField)); }, 5000),
        "the machine present at start shows its clock");
  constexpr int Cycles = 10;
  Clock::time_point seen;
  std::size_t from = 0;
  Resources before;
  int takenUp = 0;
  long long slowest = 0;
  constexpr int WarmUp = 1;
  for (int cycle = 0; cycle <= WarmUp + Cycles; ++cycle) {
    if (cycle > 0) {
      from = WaitSimLine(UnpluggedLine, from, 10000, seen);
      if (from == std::string::npos) break;
      WaitUntil([&] { return ItemText(main, DeviceField).empty(); }, 3000);
      from = WaitSimLine(PluggedLine, from, 10000, seen);
      if (from == std::string::npos) break;
      if (TimeUntil([&] { return ShowsClock(ItemText(main, DeviceField)); }, 3000) < 0) break;
      slowest = std::max(slowest, MillisSince(seen));
      ++takenUp;
    }
    // Counted at the same point of each cycle (the clock shows, the port is open), as the
    // fewest over 0.8 s, well before the next unplug: Wine's own threads (its RPC, the
    // notices) come and go with a few handles of their own, and only a leak raises the least
    // count.
    Resources now = ResourcesOf(tool);
    for (int sample = 0; sample < 8; ++sample) {
      std::this_thread::sleep_for(milliseconds(100));
      const Resources r = ResourcesOf(tool);
      now.handles = std::min(now.handles, r.handles);
      now.gdi = std::min(now.gdi, r.gdi);
    }
    std::printf("note cycle %d: %s\n", cycle, now.Text().c_str());
    if (cycle == WarmUp) before = now;
    if (cycle == WarmUp + Cycles) {
      Check(now.handles > 0 && now.gdi > 0, "the counts can be read");
      // A leak in the cycle adds at least one handle per cycle; Wine's own threads can still
      // hold one or two more at the moment of counting.
      Check(now.handles <= before.handles + 2 && now.gdi == before.gdi,
            "after " + std::to_string(Cycles) + " cycles: " + now.Text() +
                " (before: " + before.Text() + ")");
    }
  }
  Check(takenUp == WarmUp + Cycles,
        "taken up again after each of the " + std::to_string(WarmUp + Cycles) + " unplugs (" +
            std::to_string(takenUp) + "; slowest " + std::to_string(slowest) +
            " ms after the \"plugged\" line)");
  ExpectNoBox(tool, 300, "over the cycles");
  ExpectClosesCleanly(tool, main);
}

// --- One window per session ----------------------------------------------------------------

const char* ToolExe = nullptr;

bool EndsWithin(const Tool& tool, DWORD ms, DWORD& code) {
  const bool ended = WaitForSingleObject(tool.process.hProcess, ms) == WAIT_OBJECT_0;
  code = 1;
  GetExitCodeProcess(tool.process.hProcess, &code);
  return ended;
}

DWORD ForegroundProcess() {
  DWORD pid = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &pid);
  return pid;
}

// A second start brings the minimised first window back to the front and ends with status 0;
// after the first copy is killed (taskkill /f), a new start runs.
void SecondStart(Tool& first) {
  HWND main = PastNoMachineBoxes(first);
  Check(MinimiseSettled(first, main), "the first window is minimised");

  Tool second = Launch(ToolExe);
  DWORD code = 1;
  const bool secondEnded = EndsWithin(second, 15000, code);
  Check(secondEnded && code == 0,
        "a second start ends with status 0 (" + std::to_string(code) + ")");
  if (WaitForSingleObject(second.process.hProcess, 0) == WAIT_TIMEOUT)
    TerminateProcess(second.process.hProcess, 1);
  Check(Dialogs(second).empty(), "the second start showed no window");
  Check(WaitUntil([&] { return IsIconic(main) == FALSE; }, 3000), "the first window is restored");
  Check(WaitUntil([&] { return ForegroundProcess() == first.id(); }, 3000),
        "the first copy's window is in front");
  ExpectPcClockRuns(main, "in the first window after the second start");

  // With a box open over the window, the box comes to the front.
  PostMessageA(main, WM_SYSCOMMAND, AboutCommandId, 0);
  const Box about = WaitBox(first, "kivRtcUtil Version 1.0");
  Check(about.window != nullptr, "the About box opens over the first window");
  if (about.window != nullptr) {
    // A window of the driver's own takes the front first.
    HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 80, 40, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(other);
    Check(GetForegroundWindow() == other, "another window is in front");
    Tool again = Launch(ToolExe);
    const bool againEnded =
        WaitUntil([&] { return WaitForSingleObject(again.process.hProcess, 0) == WAIT_OBJECT_0; },
                  15000) &&
        EndsWithin(again, 0, code);
    Check(againEnded && code == 0, "another start ends with status 0");
    if (!againEnded) TerminateProcess(again.process.hProcess, 1);
    Check(WaitUntil([&] { return GetForegroundWindow() == about.window; }, 3000),
          "the About box is in front");
    DestroyWindow(other);
    Close(about.window);
  }

  const std::string kill = "taskkill.exe /f /pid " + std::to_string(first.id());
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION killer{};
  std::string command = kill;
  Check(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &start, &killer) != FALSE,
        "taskkill starts");
  WaitForSingleObject(killer.hProcess, 15000);
  CloseHandle(killer.hProcess);
  CloseHandle(killer.hThread);
  const bool firstEnded = EndsWithin(first, 10000, code);
  Check(firstEnded, "\"" + kill + "\" ends the first copy");

  Tool third = Launch(ToolExe);
  Check(WaitBox(third, "No KIV Device Found", WindowWait).window != nullptr,
        "a new start after the kill runs: its first box opens");
  HWND thirdMain = PastNoMachineBoxes(third);
  ExpectPcClockRuns(thirdMain, "in the new copy");
  ExpectClosesCleanly(third, thirdMain);
}

// The user's profile moved to a folder whose name the ANSI code page cannot hold (a Japanese
// user name under code page 1252), with a settings file there that names the machine's
// password.
constexpr wchar_t ForeignProfile[] = L"C:\\users\\\x30e6\x30fc\x30b6\x30fc";

void MoveProfileOutsideAnsi() {
  const std::wstring profile = ForeignProfile;
  const std::wstring appData = profile + L"\\AppData\\Roaming";
  BOOL lost = FALSE;
  char narrow[MAX_PATH];
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, profile.c_str(), -1, narrow, sizeof narrow,
                      nullptr, &lost);
  Check(lost != FALSE,
        "the profile path is outside the ANSI code page " + std::to_string(GetACP()));
  for (const std::wstring& dir :
       {profile, profile + L"\\AppData", appData, appData + L"\\kivRtcUtil"})
    CreateDirectoryW(dir.c_str(), nullptr);
  for (const auto& [key, type] :
       {std::pair{L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                  REG_EXPAND_SZ},
        std::pair{L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                  REG_SZ}}) {
    HKEY folders = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &folders,
                    nullptr);
    const LONG set =
        RegSetValueExW(folders, L"AppData", 0, type, reinterpret_cast<const BYTE*>(appData.c_str()),
                       static_cast<DWORD>((appData.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(folders);
    Check(set == ERROR_SUCCESS, "the roaming profile folder is moved there");
  }
  FILE* file = _wfopen((appData + L"\\kivRtcUtil\\kivRtcUtil.ini").c_str(), L"wb");
  Check(file != nullptr, "the settings file is written under it");
  if (file == nullptr) std::exit(1);
  std::fputs("[General]\r\nClockSetPassword=profile-pass\r\n", file);
  std::fclose(file);
}

// The settings file under that profile is read and its password used: the machine, which
// holds that password (and not the default), takes the set.
void ForeignProfileSettings(Tool& tool) {
  HWND main = WaitMainWindow(tool);
  ExpectNoBox(tool, 1500, "at start (the settings file is usable)");
  ExpectDeviceClockRuns(main, "before the sync");
  Press(main, SyncTime);
  const Box box = WaitBox(tool, "Time Sync", 5000);
  Check(box.window != nullptr && box.text == "Time Sync OK",
        "\"Sync Time\" gives \"Time Sync OK\" (\"" + box.text + "\")");
  if (box.window != nullptr) Close(box.window);
  Check(WaitUntil([&] { return !ItemText(main, DeviceField).starts_with("2001/"); }, 3000),
        "the machine's clock was set");
  ExpectClosesCleanly(tool, main);
}

// --- 144 DPI --------------------------------------------------------------------------------

void SetSystemDpi(DWORD dpi) {
  HKEY desktop = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                  nullptr, &desktop, nullptr);
  const LONG set = RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  RegCloseKey(desktop);
  Check(set == ERROR_SUCCESS, "the system DPI is set to " + std::to_string(dpi));
}

// Centred on the work area of its monitor, within a pixel of rounding; a window larger than the
// area along an axis starts at its edge.
bool CentredOnWorkArea(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  const RECT& w = info.rcWork;
  std::printf("note window %ld,%ld-%ld,%ld; work area %ld,%ld-%ld,%ld\n", r.left, r.top, r.right,
              r.bottom, w.left, w.top, w.right, w.bottom);
  const auto along = [](long low, long high, long areaLow, long areaHigh) {
    if (high - low > areaHigh - areaLow) return low == areaLow;
    return std::abs((low + high) - (areaLow + areaHigh)) <= 2;
  };
  return along(r.left, r.right, w.left, w.right) && along(r.top, r.bottom, w.top, w.bottom);
}

void ExpectColumns(const Tool& tool, HWND list, const int (&widths)[3], const std::string& when) {
  for (int c = 0; c < 3; ++c) {
    int width = 0;
    const std::string title = ColumnTitle(tool, list, c, width);
    Check(width == widths[c], "column \"" + title + "\" is " + std::to_string(widths[c]) +
                                  " pixels " + when + " (" + std::to_string(width) + ")");
  }
}

// Per-monitor v2 as the tool's window has it (the dialog manager then follows a DPI change).
bool PerMonitorV2(HWND window) {
  using Awareness = HANDLE(WINAPI*)(HWND);
  using Same = BOOL(WINAPI*)(HANDLE, HANDLE);
  HMODULE user32 = GetModuleHandleA("user32.dll");
  const auto awareness = reinterpret_cast<Awareness>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
  const auto same = reinterpret_cast<Same>(
      reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  return awareness && same && same(awareness(window), reinterpret_cast<HANDLE>(-4));
}

// The window moves to a monitor of another scale: WM_DPICHANGED with the new DPI and the frame
// the system suggests, which lives in the tool's memory as the system's would.
void SendDpiChange(const Tool& tool, HWND window, int dpi, const RECT& suggested) {
  RemoteBuffer remote(tool, sizeof suggested);
  remote.Write(0, &suggested, sizeof suggested);
  SendMessageTimeoutA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                      reinterpret_cast<LPARAM>(remote.At()), SMTO_ABORTIFHUNG, 5000, nullptr);
}

// At 144 DPI the list's pixel columns scale with the dialog: "USB000" and the rest whole. A
// move to a monitor of 96 DPI and back scales them again; the frame is the dialog manager's
// under per-monitor v2, else it takes the place the system suggests.
void PortSelect144(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  HWND list = GetDlgItem(dialog, PortList);
  ExpectColumns(tool, list, {93, 300, 300}, "at 144 DPI");
  Check(CentredOnWorkArea(dialog), "\"Port Select\" opens centred on the work area");
  PrintRect(dialog);
  RECT before{};
  GetWindowRect(dialog, &before);
  const bool v2 = PerMonitorV2(dialog);
  std::printf("note the dialog runs %s\n", v2 ? "per-monitor v2" : "without per-monitor v2");
  const RECT smaller{before.left + 10, before.top + 10,
                     before.left + 10 + (before.right - before.left) * 2 / 3,
                     before.top + 10 + (before.bottom - before.top) * 2 / 3};
  SendDpiChange(tool, dialog, 96, smaller);
  ExpectColumns(tool, list, {62, 200, 200}, "after a move to 96 DPI");
  RECT after{};
  GetWindowRect(dialog, &after);
  PrintRect(dialog);
  if (!v2)
    Check(EqualRect(&after, &smaller) != FALSE, "the frame takes the place the system suggests");
  SendDpiChange(tool, dialog, 144, before);
  ExpectColumns(tool, list, {93, 300, 300}, "after the move back to 144 DPI");
  Press(dialog, IDCANCEL);
  const Box connect = WaitBox(tool, "Please connect Device!!!");
  if (connect.window != nullptr) Close(connect.window);
  HWND main = WaitMainWindow(tool);
  Check(CentredOnWorkArea(main), "the main window opens centred on the work area");
  ExpectClosesCleanly(tool, main);
}

// --- A port that cannot be opened ---------------------------------------------------------

struct OpenFailureCase {
  const char* scenario;
  const char* sentence;
};
constexpr OpenFailureCase OpenFailures[] = {
    {"open-failure-in-use",
     "Cannot open USB000: it is in use. Another program holds the port: the window kivRtcUtil, "
     "another kivrtc.exe, kivrtc-agent or the print spooler. Close that program or wait for it "
     "to end; if Windows set the machine up as a printer, remove that printer (Settings, "
     "Printers & scanners) or stop the Print Spooler service (services.msc), then plug the "
     "machine in again."},
    {"open-failure-denied",
     "Cannot open USB000: access to it is denied. Windows does not let this user account open the "
     "port. Log on as a user who may use the machine, or ask an administrator to give your "
     "account access to it."},
    {"open-failure-gone",
     "Cannot open USB000: the machine is gone. It was unplugged while the tool looked at it."},
};

const char* Scenario = "";

// After "No KIV Device Found", a "Warning" box says why the machine's port could not be
// opened and what to do; then the window runs with the PC clock.
void OpenFailure(Tool& tool) {
  const char* sentence = nullptr;
  for (const OpenFailureCase& c : OpenFailures)
    if (std::strcmp(c.scenario, Scenario) == 0) sentence = c.sentence;
  ExpectBox(tool, "No KIV Device Found", "Warning", nullptr, "no window");
  const Box box = WaitBox(tool, "Cannot open");
  Check(box.window != nullptr, "a box says why the port cannot be opened");
  if (box.window == nullptr) return;
  Check(box.text == sentence, "it reads \"" + std::string(sentence) + "\" (\"" + box.text + "\")");
  Check(box.caption == "Warning" && box.owner == nullptr, "caption \"Warning\", no owner");
  Close(box.window);
  Close(WaitBox(tool, "Please connect Device!!!").window);
  HWND main = WaitMainWindow(tool);
  ExpectPcClockRuns(main, "after the open failure");
  ExpectClosesCleanly(tool, main);
}

// For the demo: the main window with its clocks running, start-up boxes closed.
void ShowMain(Tool& tool) {
  HWND main = nullptr;
  WaitUntil(
      [&] {
        const Box box = FindBox(tool, nullptr);
        if (box.window != nullptr && box.caption != "Port Select") Close(box.window);
        main = MainWindow(tool);
        return main != nullptr && FindBox(tool, nullptr).window == nullptr;
      },
      WindowWait);
  Check(main != nullptr, "the main window shows");
  if (main == nullptr) return;
  WaitUntil([&] { return !ItemText(main, DeviceField).empty(); }, 3000);
  std::this_thread::sleep_for(milliseconds(1500));
  PrintRect(main);
}

// The About box over the running window, for a look at it.
void ShowAbout(Tool& tool) {
  ShowMain(tool);
  HWND main = MainWindow(tool);
  if (main == nullptr) return;
  PostMessageA(main, WM_SYSCOMMAND, AboutCommandId, 0);
  const Box about = WaitBox(tool, "kivRtcUtil Version 1.0");
  Check(about.window != nullptr, "the About box opens");
  if (about.window != nullptr) PrintRect(about.window);
}

// For a screenshot: the box whose text holds KIV_SHOW_TEXT, the boxes before it closed.
void ShowBox(Tool& tool) {
  char wanted[256]{};
  GetEnvironmentVariableA("KIV_SHOW_TEXT", wanted, sizeof wanted);
  Box box;
  WaitUntil(
      [&] {
        box = FindBox(tool, nullptr);
        if (box.window == nullptr) return false;
        if (box.text.find(wanted) != std::string::npos) return true;
        Close(box.window);
        return false;
      },
      WindowWait);
  Check(box.window != nullptr && box.text.find(wanted) != std::string::npos,
        std::string("a box with \"") + wanted + "\" opens");
  if (box.window == nullptr) return;
  std::this_thread::sleep_for(milliseconds(500));
  PrintRect(box.window);
}

// For the demo: "Port Select" with its rows, the first one marked and focused.
void ShowPortSelect(Tool& tool) {
  HWND dialog = WaitPortSelect(tool);
  if (dialog == nullptr) return;
  // The first row is marked at open; Tab, Tab give the list the focus, as a keyboard user sees it.
  Front(dialog);
  HWND list = GetDlgItem(dialog, PortList);
  KeyUntil(VK_TAB, [&] { return FocusOf(tool) == GetDlgItem(dialog, SelectButton); });
  KeyUntil(VK_TAB, [&] { return FocusOf(tool) == list; });
  std::this_thread::sleep_for(milliseconds(500));
  PrintRect(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_driver.exe SCENARIO TOOL.exe\n");
    return 2;
  }
  const std::string scenario = argv[1];
  const char* exe = argv[2];
  ToolExe = exe;
  Scenario = argv[1];
  // The screen reader's side of MSAA: objects of another process come through COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (scenario == "version") {
    VersionResource(exe);
    return failures == 0 ? 0 : 1;
  }
  struct Entry {
    const char* name;
    void (*run)(Tool&);
  };
  static constexpr Entry Scenarios[] = {
      {"no-machine", NoMachine},
      {"sync-without-machine", SyncWithoutMachine},
      {"about", About},
      {"password-refused", PasswordRefused},
      {"minimise", Minimise},
      {"one-machine", OneMachine},
      {"sync-ok", SyncOk},
      {"sync-twenty", SyncTwenty},
      {"drift-sync", DriftSync},
      {"drift-reset", DriftReset},
      {"sync-grains", SyncWithGrains},
      {"clock-changes", ClockChanges},
      {"wrong-password", WrongPassword},
      {"wrong-password-file", WrongPasswordFile},
      {"clock-fault", ClockFault},
      {"unplug", Unplug},
      {"port-select", PortSelect},
      {"port-select-double-click", PortSelectDoubleClick},
      {"port-select-cancel", PortSelectCancel},
      {"port-select-keys", PortSelectKeys},
      {"port-select-many", PortSelectMany},
      {"port-select-slow", PortSelectSlow},
      {"plug-later", PlugLater},
      {"plug-two", PlugTwo},
      {"plug-cycles", PlugCycles},
      {"second-start", SecondStart},
      {"foreign-profile", ForeignProfileSettings},
      {"port-select-144dpi", PortSelect144},
      {"open-failure-in-use", OpenFailure},
      {"open-failure-denied", OpenFailure},
      {"open-failure-gone", OpenFailure},
      {"show-main", ShowMain},
      {"show-port-select", ShowPortSelect},
      {"show-about", ShowAbout},
      {"show-box", ShowBox},
  };
  for (const Entry& e : Scenarios) {
    if (scenario != e.name) continue;
    if (scenario == "wrong-password-file")
      WriteSettingsFile("[General]\r\nClockSetPassword=not-the-machines\r\n");
    if (scenario == "foreign-profile") MoveProfileOutsideAnsi();
    if (scenario.ends_with("-144dpi")) SetSystemDpi(144);
    char dpi[16]{};
    if (scenario.starts_with("show-") && GetEnvironmentVariableA("KIV_SHOW_DPI", dpi, sizeof dpi))
      SetSystemDpi(static_cast<DWORD>(std::atoi(dpi)));
    // The tool's zone is the system's, which the grain shim can change; TZ would hide it.
    if (scenario == "clock-changes") {
      _putenv("TZ=");
      _tzset();
    }
    Tool tool = Launch(exe);
    e.run(tool);
    // The demo's views leave the tool running for their screenshot.
    if (scenario.starts_with("show-")) return failures == 0 ? 0 : 1;
    if (WaitForSingleObject(tool.process.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(tool.process.hProcess, 1);
    std::printf("%s: %s\n", e.name, failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "window_driver: unknown scenario %s\n", scenario.c_str());
  return 2;
}
