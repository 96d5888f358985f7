#include "app/control_ids.h"
#include "app/win32/win32_window_timers.h"

namespace kiv {

void Win32WindowTimers::SetTimer(int timerId, unsigned milliseconds) {
  ::SetTimer(window_, static_cast<UINT_PTR>(timerId), milliseconds, nullptr);
}

void Win32WindowTimers::KillTimer(int timerId) {
  ::KillTimer(window_, static_cast<UINT_PTR>(timerId));
}

void Win32WindowTimers::KillAll() {
  for (int id = PcAlignTimer; id < TimerIdLimit; ++id) KillTimer(id);
}

}  // namespace kiv
