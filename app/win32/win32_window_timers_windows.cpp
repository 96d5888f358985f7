#include <algorithm>

#include "app/control_ids.h"
#include "app/win32/win32_window_timers.h"

namespace kiv {

namespace {

// The first tick of a window timer, passed on to the window as its own; no further one.
void CALLBACK SingleTick(HWND window, UINT, UINT_PTR timerId, DWORD) {
  ::KillTimer(window, timerId);
  PostMessageA(window, WM_TIMER, timerId, 0);
}

// SetTimer's shortest period.
constexpr std::int64_t WindowTimerMinimumUs = 10000;

}  // namespace

Win32WindowTimers::~Win32WindowTimers() {
  if (thread_ != nullptr) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (waitable_ != nullptr) CloseHandle(waitable_);
  if (stop_ != nullptr) CloseHandle(stop_);
}

void Win32WindowTimers::SetTimer(int timerId, unsigned milliseconds) {
  ::SetTimer(window_, static_cast<UINT_PTR>(timerId), milliseconds, nullptr);
}

void Win32WindowTimers::KillTimer(int timerId) {
  ::KillTimer(window_, static_cast<UINT_PTR>(timerId));
  if (waitable_ != nullptr && oneShotId_.load() == timerId) {
    CancelWaitableTimer(waitable_);
    oneShotId_.store(0);
  }
}

void Win32WindowTimers::KillAll() {
  for (int id = PcAlignTimer; id < TimerIdLimit; ++id) KillTimer(id);
  period_.Hold(false);
}

bool Win32WindowTimers::StartOneShotThread() {
  if (thread_ != nullptr) return true;
  if (waitable_ == nullptr) waitable_ = CreateFineWaitableTimer();
  if (stop_ == nullptr) stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (waitable_ == nullptr || stop_ == nullptr) return false;
  thread_ = CreateThread(nullptr, 0, OneShotThread, this, 0, nullptr);
  return thread_ != nullptr;
}

void Win32WindowTimers::Attach(HWND window) {
  window_ = window;
  StartOneShotThread();
}

std::int64_t Win32WindowTimers::OneShotGrainUs() const {
  const ClockFacilities& system = SystemClockFacilities();
  // Without its thread the window's own timer stands in, which is no finer than the tick.
  if (thread_ == nullptr) return std::max(system.tickUs, WindowTimerMinimumUs);
  return system.grains.waitUs;
}

void Win32WindowTimers::SetOneShotAt(int timerId, std::int64_t dueUs) {
  if (!StartOneShotThread()) {
    // No thread: the window's own timer, as close as its grain allows, made single.
    const std::int64_t left = (dueUs - NowMicroseconds()) / 1000;
    ::SetTimer(window_, static_cast<UINT_PTR>(timerId), static_cast<UINT>(left > 0 ? left : 0),
               SingleTick);
    return;
  }
  oneShotId_.store(timerId);
  // 100 ns units; negative: relative to now.
  std::int64_t left = dueUs - NowMicroseconds();
  if (left < 1) left = 1;
  LARGE_INTEGER due{};
  due.QuadPart = -left * 10;
  SetWaitableTimer(waitable_, &due, 0, nullptr, nullptr, FALSE);
}

void Win32WindowTimers::WaitUntil(std::int64_t dueUs) {
  while (NowMicroseconds() < dueUs) YieldProcessor();
}

DWORD WINAPI Win32WindowTimers::OneShotThread(LPVOID self) {
  auto& timers = *static_cast<Win32WindowTimers*>(self);
  const HANDLE handles[2] = {timers.stop_, timers.waitable_};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) return 0;
    const int id = timers.oneShotId_.load();
    if (id != 0) PostMessageA(timers.window_, WM_TIMER, static_cast<WPARAM>(id), 0);
  }
}

}  // namespace kiv
