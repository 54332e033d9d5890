#include "console_win32/text_progress_ctrl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/console_win32/canvas.h"

namespace torvane::console::win32 {
namespace {

using test::Canvas;

// The percentage and the filled width are the range's arithmetic
// (tests/console_core/progress_range_test.cpp); here what the control adds:
// its own text, the text switch, and that its moves reach the range.
TEST(TextProgressCtrlTest, ShownTextAndBarWidth) {
  struct Case {
    int lower, upper, pos;
    const wchar_t* text;
    bool show;
    int width;
    const wchar_t* shown;
    int bar;
  } cases[] = {
      {0, 100, 37, L"", true, 200, L"37%", 74},
      {0, 100, 37, L"DOWNLOAD OK", true, 200, L"DOWNLOAD OK", 74},  // own text replaces the percentage
      {0, 100, 37, L"", false, 200, L"", 74},
      {5, 5, 5, L"DOWNLOAD OK", true, 200, L"", 0},  // an empty range shows nothing, not even its text
  };
  for (const Case& c : cases) {
    CTextProgressCtrl bar;
    bar.SetRange(c.lower, c.upper);
    bar.SetPos(c.pos);
    bar.SetText(c.text);
    bar.SetShowText(c.show);
    EXPECT_EQ(bar.ShownText(), c.shown) << c.lower << ".." << c.upper << " at " << c.pos;
    EXPECT_EQ(bar.BarWidth(c.width), c.bar) << c.lower << ".." << c.upper << " at " << c.pos;
  }
}

TEST(TextProgressCtrlTest, PositionMovesReachTheRange) {
  CTextProgressCtrl bar;
  EXPECT_EQ(bar.SetPos(37), 0);
  EXPECT_EQ(bar.OffsetPos(-10), 37);
  bar.SetStep(30);
  EXPECT_EQ(bar.StepIt(), 27);
  EXPECT_EQ(bar.GetPos(), 57);
  bar.SetRange(0, 40);
  EXPECT_EQ(bar.GetPos(), 40);
}

TEST(TextProgressCtrlTest, BarPartInTheBarColourRestInTheBackground) {
  Canvas canvas(200, 20, RGB(1, 2, 3));
  ASSERT_TRUE(canvas.ok());
  CTextProgressCtrl bar;
  bar.SetRange(0, 100);
  bar.SetPos(37);
  bar.SetShowText(false);
  bar.SetBarColour(RGB(0, 255, 0));
  bar.SetBgColour(RGB(0, 0, 255));
  bar.Paint(canvas.dc(), canvas.rect());
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      ASSERT_EQ(canvas.At(x, y), x < 74 ? RGB(0, 255, 0) : RGB(0, 0, 255)) << "x " << x << " y " << y;
    }
  }
}

// The text is drawn twice, each time clipped to one part: over the bar only
// the text colour for the bar part shows, over the rest only the other.
TEST(TextProgressCtrlTest, TextChangesColourWhereItCrossesTheBarEdge) {
  constexpr COLORREF kBar = RGB(0, 128, 0);
  constexpr COLORREF kBackground = RGB(255, 255, 255);
  constexpr COLORREF kTextOverBackground = RGB(0, 0, 128);
  constexpr COLORREF kTextOverBar = RGB(255, 255, 0);
  // Without smoothing every text pixel is the text colour itself.
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  ASSERT_NE(font, nullptr);
  Canvas canvas(200, 24, RGB(1, 2, 3));
  ASSERT_TRUE(canvas.ok());
  CTextProgressCtrl bar;
  bar.SetFont(font);
  bar.SetRange(0, 100);
  bar.SetPos(50);  // "50%", centred across the bar's edge at x 100
  bar.SetBarColour(kBar);
  bar.SetBgColour(kBackground);
  bar.SetTextColour(kTextOverBackground);
  bar.SetTextBkColour(kTextOverBar);
  bar.Paint(canvas.dc(), canvas.rect());
  DeleteObject(font);

  int over_bar = 0;
  int over_background = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const COLORREF p = canvas.At(x, y);
      if (x < 100) {
        ASSERT_TRUE(p == kBar || p == kTextOverBar) << "x " << x << " y " << y << " " << std::hex << p;
        over_bar += p == kTextOverBar;
      } else {
        ASSERT_TRUE(p == kBackground || p == kTextOverBackground) << "x " << x << " y " << y << " " << std::hex << p;
        over_background += p == kTextOverBackground;
      }
    }
  }
  EXPECT_GT(over_bar, 0);
  EXPECT_GT(over_background, 0);
}

TEST(TextProgressCtrlTest, EmptyRangePaintsNothing) {
  constexpr COLORREF kUnpainted = RGB(1, 2, 3);
  Canvas canvas(60, 16, kUnpainted);
  ASSERT_TRUE(canvas.ok());
  CTextProgressCtrl bar;
  bar.SetRange(7, 7);
  bar.SetText(L"DOWNLOAD OK");
  bar.SetBarColour(RGB(255, 0, 0));
  bar.Paint(canvas.dc(), canvas.rect());
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) ASSERT_EQ(canvas.At(x, y), kUnpainted) << "x " << x << " y " << y;
  }
}

}  // namespace
}  // namespace torvane::console::win32
