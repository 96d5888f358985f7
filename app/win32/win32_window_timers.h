// The window timers of a dialog: SetTimer/KillTimer on its window, ticks as WM_TIMER.
#pragma once

#include "app/win32/win32_api.h"
#include "app/window_seams.h"

namespace kiv {

// WM_TIMER already has the semantics the clock display relies on: it is generated when the
// queue is empty (one tick, never a backlog) and any loop delivers it, so a box opened from
// a tick does not hold the next tick of the same timer.
class Win32WindowTimers final : public WindowTimers {
 public:
  void Attach(HWND window) { window_ = window; }
  void SetTimer(int timerId, unsigned milliseconds) override;
  void KillTimer(int timerId) override;
  void KillAll();

 private:
  HWND window_ = nullptr;
};

}  // namespace kiv
