#pragma once
// Dialogs built in memory (an extended dialog template) rather than from a
// resource script, so that each small dialog reads as code beside its rules.
// Sizes are dialog units of the dialog's font, which the system scales to
// the screen's DPI.

#include <windows.h>

#include <string>
#include <vector>

namespace torvane::console::win32 {

class DialogTemplate {
 public:
  // The predefined control classes.
  enum class Kind : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082 };

  // A modal dialog frame with a caption and the shell's dialog font.
  DialogTemplate(const std::wstring& caption, short width, short height,
                 DWORD style = DS_MODALFRAME | DS_SETFONT | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION |
                               WS_SYSMENU);

  // Adds a control; its style gets WS_CHILD | WS_VISIBLE.
  void Add(Kind kind, DWORD style, short x, short y, short width, short height, int id,
           const std::wstring& text = {});

  // The template, valid while this object lives and is not changed.
  const DLGTEMPLATE* get();

 private:
  struct Item {
    Kind kind;
    DWORD style;
    short x, y, width, height;
    int id;
    std::wstring text;
  };

  std::wstring caption_;
  short width_;
  short height_;
  DWORD style_;
  std::vector<Item> items_;
  std::vector<WORD> words_;
};

}  // namespace torvane::console::win32
