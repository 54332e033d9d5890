#pragma once
// A slot's progress bar, which also carries the slot's state as text ("DOWNLOAD
// READY", " Downloading  37%... ", "DOWNLOAD OK"): the bar fills the left part
// of the control, and the centred text changes colour where it crosses the
// bar's edge so it stays readable on both parts.
//
// A window of the class kClassName owns one CTextProgressCtrl (FromWindow
// finds it). It answers WM_GETTEXT with the text it shows (ShownText), takes
// WM_SETTEXT as its own text and WM_SETFONT for the text's font, and the
// progress bar messages PBM_SETRANGE32, PBM_GETRANGE, PBM_SETPOS, PBM_GETPOS,
// PBM_DELTAPOS, PBM_SETSTEP, PBM_STEPIT, PBM_SETBARCOLOR and PBM_SETBKCOLOR.
// A CTextProgressCtrl without a window holds the same state and paints into
// any device context.

#include <windows.h>

#include <string>

#include "console_core/progress_range.h"

namespace torvane::console::win32 {

class CTextProgressCtrl {
 public:
  static constexpr const wchar_t* kClassName = L"TorvaneTextProgress";
  // Registers the window class (once per process; later calls do nothing).
  static bool Register(HINSTANCE instance);
  // The bar of a window of the class, or null.
  static CTextProgressCtrl* FromWindow(HWND window);

  // Range 0..100, position 0, step 1, text shown. Bar = the system's
  // highlight, background = the window colour; text over the background in
  // the highlight colour, over the bar in the window colour.
  CTextProgressCtrl();
  CTextProgressCtrl(const CTextProgressCtrl&) = delete;
  CTextProgressCtrl& operator=(const CTextProgressCtrl&) = delete;

  void SetBarColour(COLORREF colour);
  COLORREF GetBarColour() const { return bar_colour_; }
  void SetBgColour(COLORREF colour);
  COLORREF GetBgColour() const { return bg_colour_; }
  // The text's colour where it lies over the background part.
  void SetTextColour(COLORREF colour);
  COLORREF GetTextColour() const { return text_colour_; }
  // The text's colour where it lies over the bar.
  void SetTextBkColour(COLORREF colour);
  COLORREF GetTextBkColour() const { return text_bk_colour_; }

  // Redraws only when the flag changes.
  void SetShowText(bool show);
  bool GetShowText() const { return show_text_; }

  // Nothing is drawn while lower >= upper. The position is cut into the new
  // range.
  void SetRange(int lower, int upper);
  int GetLower() const { return range_.lower(); }
  int GetUpper() const { return range_.upper(); }

  // Each returns the position before the call. Positions are cut into the
  // range, as a progress bar cannot show less than nothing or more than all.
  int SetPos(int pos);
  int GetPos() const { return range_.pos(); }
  void SetStep(int step) { range_.SetStep(step); }
  int StepIt();  // position + step
  int OffsetPos(int offset);

  // The control's own text; while it is empty the percentage is shown.
  void SetText(const std::wstring& text);
  const std::wstring& GetText() const { return text_; }

  // What the control draws over the bar: its own text, or "<n>%" with n the
  // filled share truncated to a whole percent; empty when the text is off or
  // the range is empty.
  std::wstring ShownText() const;
  // Width in pixels of the bar part in a client `width` pixels wide.
  int BarWidth(int width) const;

  // The text's font (null: the default GUI font). The caller keeps it.
  void SetFont(HFONT font);

  // Draws the bar over `rect` of `dc` as it stands now: nothing at all while
  // the range is empty.
  void Paint(HDC dc, const RECT& rect) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool HasRange() const { return range_.HasRange(); }
  // Repaints and keeps the system's copy of the window text on what is shown.
  void Changed();

  HWND window_ = nullptr;
  ProgressRange range_;
  bool show_text_ = true;
  std::wstring text_;
  COLORREF bar_colour_;
  COLORREF bg_colour_;
  COLORREF text_colour_;
  COLORREF text_bk_colour_;
  HFONT font_ = nullptr;
  std::wstring shown_;  // the system's copy of the window text
};

}  // namespace torvane::console::win32
