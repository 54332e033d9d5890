#include "console_win32/CLabel/label.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "tests/console_win32/canvas.h"

namespace torvane::console::win32 {
namespace {

using test::Canvas;

TEST(LabelTest, NextPaintUsesTheNewBackground) {
  Canvas canvas(120, 30, RGB(1, 2, 3));
  ASSERT_TRUE(canvas.ok());
  CLabel label;
  label.Paint(canvas.dc(), canvas.rect());
  EXPECT_EQ(canvas.At(0, 0), GetSysColor(COLOR_BTNFACE));
  label.SetBkColor(RGB(255, 0, 0));
  label.Paint(canvas.dc(), canvas.rect());
  for (auto [x, y] : {std::pair{0, 0}, std::pair{119, 0}, std::pair{0, 29}, std::pair{119, 29}}) {
    EXPECT_EQ(canvas.At(x, y), RGB(255, 0, 0)) << "x " << x << " y " << y;
  }
}

TEST(LabelTest, TextInItsColourCentredDown) {
  Canvas canvas(180, 40, RGB(1, 2, 3));
  ASSERT_TRUE(canvas.ok());
  CLabel label;
  label.SetBkColor(RGB(0, 0, 0));
  label.SetTextColor(RGB(0, 0, 255));
  label.SetText(L"DOWNLOADER READY");
  label.Paint(canvas.dc(), canvas.rect());
  // Smoothed or not, every pixel is the background, the text colour or a
  // blend of the two.
  int text_pixels = 0;
  int first_row = -1;
  int last_row = -1;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const COLORREF p = canvas.At(x, y);
      ASSERT_EQ(GetRValue(p), 0) << "x " << x << " y " << y;
      ASSERT_EQ(GetGValue(p), 0) << "x " << x << " y " << y;
      if (GetBValue(p) != 0) {
        ++text_pixels;
        if (first_row < 0) first_row = y;
        last_row = y;
      }
    }
  }
  ASSERT_GT(text_pixels, 0);
  // As much room above the text as below it, give or take a row.
  EXPECT_LE(std::abs(first_row - (canvas.height() - 1 - last_row)), 4) << first_row << " " << last_row;
}

TEST(LabelTest, FontSizeIsLayoutPixelsScaledWithTheDpi) {
  CLabel label;
  label.SetFontBold(true);
  label.SetFontSize(13);
  EXPECT_EQ(label.GetLogFont().lfHeight, -13);
  EXPECT_EQ(label.GetLogFont().lfWeight, FW_BOLD);
  label.SetDpi(192);
  EXPECT_EQ(label.GetLogFont().lfHeight, -26);
  label.SetDpi(144);
  EXPECT_EQ(label.GetLogFont().lfHeight, -20);  // 19.5 rounded
  label.SetFontBold(false);
  EXPECT_EQ(label.GetLogFont().lfWeight, FW_NORMAL);
  EXPECT_EQ(label.GetLogFont().lfHeight, -20);

  // Without a size of its own the message font follows the DPI.
  CLabel plain;
  const LONG at_96 = plain.GetLogFont().lfHeight;
  plain.SetDpi(192);
  EXPECT_EQ(plain.GetLogFont().lfHeight, at_96 * 2);
}

}  // namespace
}  // namespace torvane::console::win32
