// The window timers of a dialog: SetTimer/KillTimer on its window, ticks as WM_TIMER.
#pragma once

#include <atomic>

#include "app/win32/win32_api.h"
#include "app/window_seams.h"
#include "platform/clock_facilities.h"

namespace kiv {

// WM_TIMER already has the semantics the clock display relies on: it is generated when the
// queue is empty (one tick, never a backlog) and any loop delivers it, so a box opened from
// a tick does not hold the next tick of the same timer.
//
// SetTimer has a grain of 10-16 ms, too coarse for a clock set's instant, so a one-shot timer
// is a waitable timer (high-resolution where the system has it, from Windows 10 1803) that a
// small thread of its own waits on; that thread posts the WM_TIMER, which the window takes
// before any message the system generates. A plain waitable timer fires on the timer tick, up to
// 15.6 ms late: the clock display wakes that much earlier and spins the rest. While a set waits,
// the timer period is held at 1 ms (timeBeginPeriod) where the system grants it.
class Win32WindowTimers final : public WindowTimers {
 public:
  Win32WindowTimers() = default;
  ~Win32WindowTimers() override;
  Win32WindowTimers(const Win32WindowTimers&) = delete;
  Win32WindowTimers& operator=(const Win32WindowTimers&) = delete;

  // The one-shot timer's thread starts with the window.
  void Attach(HWND window);
  void SetTimer(int timerId, unsigned milliseconds) override;
  void KillTimer(int timerId) override;
  void SetOneShotAt(int timerId, std::int64_t dueUs) override;
  std::int64_t OneShotGrainUs() const override;
  void HoldFineTicks(bool on) override { period_.Hold(on); }
  void WaitUntil(std::int64_t dueUs) override;
  std::int64_t NowMicroseconds() const override { return SystemSteadyMicroseconds(); }
  void KillAll();

 private:
  bool StartOneShotThread();
  static DWORD WINAPI OneShotThread(LPVOID self);

  HWND window_ = nullptr;
  HANDLE waitable_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<int> oneShotId_{0};
  FineTimerPeriod period_;
};

}  // namespace kiv
