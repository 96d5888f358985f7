// What the tool's logic needs of the window system: the main window's controls and timers,
// message boxes without an owner, the "Port Select" list and the notice of new machines. The Qt
// classes implement these; logic tests give fakes.
#pragma once

#include <chrono>
#include <cstdint>

namespace kiv {

// Every text handed to a window is UTF-8.

// The main window as its handlers see it.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void SetWindowTitle(const char* text) = 0;
  virtual void SetDlgItemText(int controlId, const char* text) = 0;
  virtual void DisableControl(int controlId) = 0;
  virtual void EnableControl(int controlId) = 0;
  // Modal, owned by the window, OK only, the application name as caption; returns when closed.
  virtual void MessageBox(const char* text) = 0;
};

// A modal box with no owner window and an OK button; returns when closed.
class OwnerlessMessageBox {
 public:
  virtual ~OwnerlessMessageBox() = default;
  // caption nullptr: the platform's default caption.
  virtual void ShowOwnerless(const char* text, const char* caption) = 0;
};

// Receives the ticks of the window timers.
class TimerSink {
 public:
  virtual ~TimerSink() = default;
  // False for a timer id the sink does not know.
  virtual bool OnTimer(int timerId) = 0;
};

// Window timers: each running timer calls the sink's OnTimer once per period. SetTimer
// starts a timer or restarts a running one with the new period; after KillTimer no tick
// of it comes any more.
class WindowTimers {
 public:
  virtual ~WindowTimers() = default;
  virtual void SetTimer(int timerId, unsigned milliseconds) = 0;
  virtual void KillTimer(int timerId) = 0;
  // One tick of timerId when the timers' clock reaches dueUs, or as soon after as the
  // platform's timer fires; it replaces one not yet delivered, and KillTimer cancels it.
  virtual void SetOneShotAt(int timerId, std::int64_t dueUs) = 0;
  // A one-shot tick may come up to this long after its time: the platform timer's grain.
  virtual std::int64_t OneShotGrainUs() const { return 0; }
  // While on, the platform's timers tick as finely as the system grants (Windows:
  // timeBeginPeriod(1)); a set holds it while it waits for its instant.
  virtual void HoldFineTicks(bool) {}
  // Returns on this thread when the timers' clock reaches dueUs, spinning on it. Callers keep it
  // to the few milliseconds by which a one-shot timer is set early, and its grain.
  virtual void WaitUntil(std::int64_t dueUs) {
    while (NowMicroseconds() < dueUs) {
    }
  }
  // The timers' own clock: microseconds on a steady clock, to place a tick in time.
  virtual std::int64_t NowMicroseconds() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t NowMilliseconds() const { return NowMicroseconds() / 1000; }
};

// The report-view list of the "Port Select" dialog.
class PortSelectList {
 public:
  virtual ~PortSelectList() = default;
  // Column 0 inserts a new row at row; other columns set a cell of an existing row.
  virtual void SetListCell(int row, int column, const char* text) = 0;
  // The marked row, -1 when none is marked.
  virtual int SelectionMark() const = 0;
};

// Runs the "Port Select" dialog modally; returns when it has closed.
class PortSelectRunner {
 public:
  virtual ~PortSelectRunner() = default;
  virtual void RunPortSelect() = 0;
};

// How long a watcher lets a burst of device events settle before it gives one notice.
inline constexpr int MachineSettleMilliseconds = 100;

// The platform's notice of machines plugged in (udev, inotify, device notifications). The
// front end calls DeviceHotplug::MachinesChanged when it fires.
class MachineWatcher {
 public:
  virtual ~MachineWatcher() = default;
  // Calls MachinesChanged again shortly, from the event loop, as if something had come.
  virtual void AskAgainSoon() = 0;
};

}  // namespace kiv
