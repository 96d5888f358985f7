// Pixel sizes at the window's DPI, and where a dialog opens. The dialog templates are in
// dialog units and scale by themselves; pixel sizes (the list's column widths) are given at
// 96 DPI and scaled here.
#pragma once

#include "app/win32/win32_api.h"

namespace kiv {

#ifndef WM_DPICHANGED
inline constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// GetDpiForWindow where user32 has it, otherwise the system's DPI.
int DpiOf(HWND window);
int ScaledPixels(int pixelsAt96, int dpi);
// Centred on its owner, or, without one shown, on the work area of the monitor under the
// cursor; kept whole on that monitor's work area.
void CentreDialog(HWND dialog);
// WM_DPICHANGED: takes the size and place the system suggests.
void FollowDpiChange(HWND window, LPARAM suggested);

}  // namespace kiv
