// windows.h and the common controls for the Win32 front end. windows.h's A/W macros for
// MessageBox and SetDlgItemText would rename the window seam's operations of the same names.
// The windows are Unicode windows: every text goes through the wide calls, from UTF-8.
#pragma once

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#undef MessageBox
#undef SetDlgItemText

namespace kiv {

// The dialog procedure of a window object: WM_INITDIALOG's parameter is the object, kept in
// DWLP_USER; it is given the window (Attach) and then every message (Handle).
template <class Window>
INT_PTR CALLBACK DialogProcOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Window*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    self->Attach(window);
  }
  return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

}  // namespace kiv
