#pragma once
// The console's controls: ids, classes, captions and places. Geometry is in
// pixels of the full layout on a 96-DPI screen; the window scales it to its
// own DPI, and the scroll frame lets a smaller window reach all of it.

#include <windows.h>

#include <string>
#include <vector>

namespace torvane::console::win32 {

inline constexpr int kLayoutWidth = 1200;
inline constexpr int kLayoutHeight = 700;
// Controls that the session never addresses.
inline constexpr int kNoId = -1;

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
