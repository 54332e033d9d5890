/*
 * Creates a 32-bit top-down bitmap in memory, selects it into a memory DC and fills it with one
 * colour. A control paints into it through dc() and rect(), and At reads each pixel straight from
 * the bitmap's memory. The destructor first puts back the DC's original object, then deletes the
 * bitmap and the DC. Copying is deleted because a copy would free the same GDI handles a second
 * time.
 */
#pragma once
// A bitmap in memory to paint a control into and read back pixel by pixel.

#include <windows.h>

#include <cstdint>

namespace torvane::console::win32::test {

class Canvas {
 public:
  // `width` x `height` pixels of `fill`.
  Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height runs the rows top to bottom in memory, so row y starts at y * width in
    // bits_, which is the index At computes.
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    // old_ keeps the DC's previous object so the destructor can select it back before bitmap_ is
    // deleted.
    old_ = SelectObject(dc_, bitmap_);
    HBRUSH brush = CreateSolidBrush(fill);
    const RECT all = rect();
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // False when CreateDIBSection gave no pixel memory; the tests assert it before reading any
  // pixel.
  bool ok() const { return bits_ != nullptr; }
  HDC dc() const { return dc_; }
  RECT rect() const { return RECT{0, 0, width_, height_}; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The pixel as a COLORREF.
  COLORREF At(int x, int y) const {
    // Pending GDI drawing may not have reached the bitmap's memory yet; flushing first makes the
    // read see it.
    GdiFlush();
    const std::uint32_t p = bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                  static_cast<std::size_t>(x)];
    // A 32-bit pixel holds blue in its low byte, then green, then red; for example 0x00FF0000
    // comes back as RGB(255, 0, 0).
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

}  // namespace torvane::console::win32::test
