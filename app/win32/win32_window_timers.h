// The window timers of a dialog: SetTimer/KillTimer on its window, ticks as WM_TIMER.
#pragma once

#include <atomic>

#include "app/win32/win32_api.h"
#include "app/window_seams.h"

namespace kiv {

// WM_TIMER already has the semantics the clock display relies on: it is generated when the
// queue is empty (one tick, never a backlog) and any loop delivers it, so a box opened from
// a tick does not hold the next tick of the same timer.
//
// SetTimer has a grain of 10-16 ms, too coarse for a clock set's instant, so a one-shot timer
// is a waitable timer (high-resolution where the system has it) that a small thread of its
// own waits on; that thread waits out the timer's grain itself and then posts the WM_TIMER,
// which the window takes before any message the system generates.
class Win32WindowTimers final : public WindowTimers {
 public:
  Win32WindowTimers() = default;
  ~Win32WindowTimers() override;
  Win32WindowTimers(const Win32WindowTimers&) = delete;
  Win32WindowTimers& operator=(const Win32WindowTimers&) = delete;

  void Attach(HWND window) { window_ = window; }
  void SetTimer(int timerId, unsigned milliseconds) override;
  void KillTimer(int timerId) override;
  void SetOneShotAt(int timerId, std::int64_t dueUs) override;
  void WaitUntil(std::int64_t dueUs) override;
  void KillAll();

 private:
  bool StartOneShotThread();
  static DWORD WINAPI OneShotThread(LPVOID self);

  HWND window_ = nullptr;
  HANDLE waitable_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::int64_t grainUs_ = 0;  // how early the waitable timer is set
  std::atomic<int> oneShotId_{0};
  std::atomic<std::int64_t> oneShotDueUs_{0};
};

}  // namespace kiv
