#include <initializer_list>

#include "app/win32/win32_single_instance.h"

namespace kiv {

namespace {

// "Local\": the namespace of this user session.
constexpr wchar_t MutexName[] = L"Local\\kivRtcUtil-one-window";
constexpr wchar_t SharedName[] = L"Local\\kivRtcUtil-one-window-record";
constexpr DWORD FindMilliseconds = 5000;

struct SharedRecord {
  volatile LONG processId;  // 0 until the first copy has written it
  volatile LONG64 window;   // its main window, 0 until it has one
};

struct Search {
  DWORD processId;
  HWND found;
};

// The process's visible top-level window highest in the z-order: an open box or dialog
// before the main window under it.
BOOL CALLBACK FirstShown(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.processId || !IsWindowVisible(window)) return TRUE;
  search.found = window;
  return FALSE;
}

}  // namespace

Win32SingleInstance::Win32SingleInstance() {
  mutex_ = CreateMutexW(nullptr, FALSE, MutexName);
  if (mutex_ == nullptr) return;  // runs unchecked
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  shared_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                               sizeof(SharedRecord), SharedName);
  if (shared_ != nullptr)
    view_ = MapViewOfFile(shared_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SharedRecord));
  first_ = !existed;
  if (first_ && view_ != nullptr) {
    auto* record = static_cast<SharedRecord*>(view_);
    InterlockedExchange64(&record->window, 0);
    InterlockedExchange(&record->processId, static_cast<LONG>(GetCurrentProcessId()));
  }
}

Win32SingleInstance::~Win32SingleInstance() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  for (HANDLE handle : {shared_, mutex_})
    if (handle != nullptr) CloseHandle(handle);
}

void Win32SingleInstance::SetWindow(HWND window) {
  if (!first_ || view_ == nullptr) return;
  InterlockedExchange64(&static_cast<SharedRecord*>(view_)->window,
                        reinterpret_cast<LONG64>(window));
}

bool Win32SingleInstance::RaiseFirst() const {
  if (view_ == nullptr) return false;
  const auto* record = static_cast<const SharedRecord*>(view_);
  // The first copy may only just have started.
  const ULONGLONG end = GetTickCount64() + FindMilliseconds;
  Search search{0, nullptr};
  while (GetTickCount64() < end) {
    search.processId = static_cast<DWORD>(record->processId);
    if (search.processId != 0) {
      search.found = nullptr;
      EnumWindows(FirstShown, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) break;
    }
    Sleep(50);
  }
  if (search.found == nullptr) return false;
  HWND main = reinterpret_cast<HWND>(record->window);
  if (main != nullptr && IsIconic(main)) ShowWindowAsync(main, SW_RESTORE);
  // This copy was started by the user and may hand the foreground on.
  AllowSetForegroundWindow(search.processId);
  SetForegroundWindow(search.found);
  BringWindowToTop(search.found);
  return true;
}

}  // namespace kiv
