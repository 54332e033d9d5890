#pragma once
// WM_PAINT through a bitmap of the client's size: everything the control
// draws reaches the screen in one copy, so a bar and its two-coloured text
// never flicker while the position moves.

#include <windows.h>

namespace torvane::console::win32 {

// Paints `window` with `draw(dc, client_rect)`. Without memory for the
// bitmap it draws on the screen directly.
template <typename Draw>
void PaintOffscreen(HWND window, Draw&& draw) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  HDC memory = width > 0 && height > 0 ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    draw(memory, client);
    BitBlt(screen, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  } else {
    draw(screen, client);
  }
  if (memory != nullptr) DeleteDC(memory);
  EndPaint(window, &ps);
}

}  // namespace torvane::console::win32
