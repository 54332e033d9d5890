#pragma once
// Sizes for the screen a window is on. The console is laid out in pixels of
// a 96-DPI screen and scaled to the window's DPI; the DPI functions of newer
// systems are looked up at run time, so the program still starts where they
// are missing (and then uses the screen's DPI).

#include <windows.h>

namespace torvane::console::win32 {

inline constexpr UINT kBaseDpi = 96;

// The DPI `window` is drawn at; the screen's when the system cannot say.
UINT DpiOf(HWND window);

// `pixels96` pixels of the 96-DPI layout at `dpi`.
inline int Scale(int pixels96, UINT dpi) { return MulDiv(pixels96, static_cast<int>(dpi), static_cast<int>(kBaseDpi)); }

// GetSystemMetrics for a window at `dpi`.
int SystemMetric(int index, UINT dpi);

// The system's message font (the one message boxes use) at `dpi`.
LOGFONTW MessageFont(UINT dpi);

// AdjustWindowRectEx for a window at `dpi`.
void AdjustWindowRectForDpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace torvane::console::win32
