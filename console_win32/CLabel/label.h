#pragma once
// The console's status label: a static text that draws itself in its own
// text and background colours and font, so a slot's result and state read at
// a glance. Text, colours and font change only through the setters here
// (WM_SETTEXT included); WM_SETFONT is not taken.
//
// A window of the class kClassName owns one CLabel (FromWindow finds it).
// It answers WM_GETTEXT with the text it shows. The style's SS_CENTER or
// SS_RIGHT aligns the text across; it is centred down, wrapped at words when
// it does not fit on one line. A CLabel without a window holds the same state
// and paints into any device context.

#include <windows.h>

#include <string>

namespace torvane::console::win32 {

class CLabel {
 public:
  static constexpr const wchar_t* kClassName = L"TorvaneLabel";
  // Registers the window class (once per process; later calls do nothing).
  static bool Register(HINSTANCE instance);
  // The label of a window of the class, or null.
  static CLabel* FromWindow(HWND window);

  // Text colour = the system's window text, background = the button face,
  // font = the system's message font at 96 DPI, left-aligned.
  CLabel();
  ~CLabel();
  CLabel(const CLabel&) = delete;
  CLabel& operator=(const CLabel&) = delete;

  void SetText(const std::wstring& text);
  const std::wstring& GetText() const { return text_; }

  void SetTextColor(COLORREF colour);
  COLORREF GetTextColor() const { return text_colour_; }

  // Replaces the background brush, used from the next paint: the slot code
  // sets the background just before the text, whose setter repaints.
  void SetBkColor(COLORREF colour);
  COLORREF GetBkColor() const { return bk_colour_; }

  void SetFontBold(bool bold);  // weight 700 or 400
  // `size` is the character height in pixels of the 96-DPI layout, scaled
  // like the layout to the window's DPI.
  void SetFontSize(int size);
  void SetFontItalic(bool italic);
  void SetFontUnderline(bool underline);
  void SetFontName(const std::wstring& face);
  // The font again for another DPI (the window moved to another screen).
  void SetDpi(UINT dpi);
  LOGFONTW GetLogFont() const { return logfont_; }

  // A sunken edge (extended static edge), and a border line.
  void SetSunken(bool sunken);
  void SetBorder(bool border);

  // Every 500 ms the text (or the background, letting the parent's button
  // face show) is hidden and shown again. The two modes exclude each other;
  // switching one off leaves the other alone.
  void FlashText(bool on);
  void FlashBackground(bool on);

  // A link label opens `url` (or, when it is empty, its own text) with the
  // shell's "open" verb on a left click and shows the link cursor (the hand
  // unless SetLinkCursor chose another).
  void SetLink(bool on, const std::wstring& url = {});
  void SetLinkCursor(HCURSOR cursor);

  // Draws the label over `rect` of `dc` as it stands now.
  void Paint(HDC dc, const RECT& rect) const;

 private:
  enum class Flash { kNone, kText, kBackground };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void RebuildFont();
  // Invalidate, erase, update: the setters that change the look show it now.
  void Redraw() const;
  void SetFlash(Flash flash, bool on);
  void SetStyleBit(int index, LONG_PTR bit, bool on);

  HWND window_ = nullptr;
  std::wstring text_;
  COLORREF text_colour_;
  COLORREF bk_colour_;
  UINT align_ = DT_LEFT;
  UINT dpi_;
  int size96_ = 0;  // 0: the message font's own height
  LOGFONTW logfont_;
  HFONT font_ = nullptr;
  Flash flash_ = Flash::kNone;
  bool flash_hidden_ = false;  // the flashing part is in its hidden half
  bool link_ = false;
  std::wstring link_url_;
  HCURSOR link_cursor_ = nullptr;
};

}  // namespace torvane::console::win32
