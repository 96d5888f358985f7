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
// True when the window runs per-monitor v2 (Windows 10 1703 and later): there the dialog
// manager itself answers a WM_DPICHANGED that the dialog procedure leaves to it, re-laying
// out the controls with their fonts and resizing the frame.
bool DialogManagerFollowsDpi(HWND window);
// A dialog's WM_DPICHANGED; its result is the dialog procedure's. Under per-monitor v2 FALSE,
// which leaves the change to the dialog manager; before it (per-monitor v1) the frame takes
// the size and place the system suggests, and the result is TRUE.
INT_PTR FollowDpiChange(HWND dialog, LPARAM suggested);

}  // namespace kiv
