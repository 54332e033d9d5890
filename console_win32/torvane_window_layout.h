#pragma once
// The console's controls (console_core/console_layout.h) as Win32 windows:
// each kind's window class and styles, and the places that Win32 wants
// otherwise. Geometry is in pixels of the full layout on a 96-DPI screen;
// the window scales it to its own DPI.

#include <windows.h>

#include <string>
#include <vector>

#include "console_core/console_layout.h"

namespace torvane::console::win32 {

struct ControlSpec {
  int id;
  const wchar_t* window_class;
  std::wstring text;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
  DWORD ex_style;
  int x, y, width, height;
};

// In creation order, which is also the keyboard's tab order.
std::vector<ControlSpec> ConsoleLayout();

}  // namespace torvane::console::win32
