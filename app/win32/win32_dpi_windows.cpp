#include "app/win32/win32_dpi.h"

namespace kiv {

namespace {

using DpiForWindow = UINT(WINAPI*)(HWND);
// DPI_AWARENESS_CONTEXT, which the headers for Windows 7 do not know.
using AwarenessContext = HANDLE;
using WindowAwareness = AwarenessContext(WINAPI*)(HWND);
using SameAwareness = BOOL(WINAPI*)(AwarenessContext, AwarenessContext);
const AwarenessContext PerMonitorV2 = reinterpret_cast<AwarenessContext>(-4);

template <typename Call>
Call User32(const char* name) {
  return reinterpret_cast<Call>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}

constexpr int BaseDpi = 96;

}  // namespace

int DpiOf(HWND window) {
  // Windows 10 1607 and later; looked up, so that the program still starts on Windows 7.
  static const auto forWindow = User32<DpiForWindow>("GetDpiForWindow");
  if (forWindow != nullptr && window != nullptr) {
    const UINT dpi = forWindow(window);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : BaseDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : BaseDpi;
}

int ScaledPixels(int pixelsAt96, int dpi) {
  // MulDiv rounds to the nearest pixel: 75 at 120 DPI is 93.75 and gives 94.
  return MulDiv(pixelsAt96, dpi, BaseDpi);
}

void CentreDialog(HWND dialog) {
  RECT own{};
  GetWindowRect(dialog, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT area{};
  HMONITOR monitor = nullptr;
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
    monitor = MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST);
  } else {
    POINT cursor{};
    GetCursorPos(&cursor);
    monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  // A hidden or minimised owner left area empty, so the work area stands in for it.
  if (owner == nullptr || IsRectEmpty(&area)) area = info.rcWork;
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  // Whole on the work area, its top-left corner first.
  const RECT& work = info.rcWork;
  // With an owner from 1700 to 2000, a dialog 400 wide gets x = 1650; on a work area ending at
  // 1920 this moves it to 1520.
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool DialogManagerFollowsDpi(HWND window) {
  // Windows 10 1607 and later; looked up, as GetDpiForWindow.
  static const auto awareness = User32<WindowAwareness>("GetWindowDpiAwarenessContext");
  static const auto same = User32<SameAwareness>("AreDpiAwarenessContextsEqual");
  return awareness != nullptr && same != nullptr && same(awareness(window), PerMonitorV2);
}

INT_PTR FollowDpiChange(HWND dialog, LPARAM suggested) {
  if (DialogManagerFollowsDpi(dialog)) return FALSE;
  const RECT* r = reinterpret_cast<const RECT*>(suggested);
  if (r != nullptr)
    SetWindowPos(dialog, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

}  // namespace kiv
