/*
 * Wraps the user32 DPI functions, which are looked up by name at run time, with fallbacks that
 * scale the system-DPI results. Each function pointer is cached in a function-local static, so
 * each name is looked up once. Where a function is absent, the screen's DPI, read from a screen
 * DC, stands in.
 */
#include "console_win32/dpi.h"

namespace torvane::console::win32 {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn User32Function(const char* name) {
  // The program calls user32 directly, so the module is already loaded; GetModuleHandleW leaves no
  // reference to release.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // If there is no screen DC or the answer is not positive, 96 DPI is used.
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

}  // namespace

UINT DpiOf(HWND window) {
  static const auto get_dpi = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr && window != nullptr) {
    const UINT dpi = get_dpi(window);
    // A zero result from GetDpiForWindow falls through to the screen's DPI.
    if (dpi != 0) return dpi;
  }
  return ScreenDpi();
}

int SystemMetric(int index, UINT dpi) {
  static const auto for_dpi = User32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
  if (for_dpi != nullptr) return for_dpi(index, dpi);
  // For example, a metric of 20 on a 96-DPI screen, asked for at 144 DPI, gives 30.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
}

LOGFONTW MessageFont(UINT dpi) {
  static const auto for_dpi = User32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (for_dpi != nullptr && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    return metrics.lfMessageFont;
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
    return font;
  }
  LOGFONTW font{};
  // As a last resort the stock GUI font is used, not scaled to dpi.
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
  return font;
}

void AdjustWindowRectForDpi(RECT* rect, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto for_dpi = User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (for_dpi != nullptr && for_dpi(rect, style, FALSE, ex_style, dpi)) return;
  // When the per-DPI function is missing or fails, the frame is sized for the system's DPI and dpi
  // is ignored.
  AdjustWindowRectEx(rect, style, FALSE, ex_style);
}

}  // namespace torvane::console::win32
