#include "console_win32/dialog_template.h"

namespace torvane::console::win32 {

namespace {

constexpr WORD kPointSize = 8;
constexpr const wchar_t* kFace = L"MS Shell Dlg";

void PutDword(std::vector<WORD>& out, DWORD value) {
  out.push_back(LOWORD(value));
  out.push_back(HIWORD(value));
}

void PutText(std::vector<WORD>& out, const std::wstring& text) {
  for (wchar_t c : text) out.push_back(static_cast<WORD>(c));
  out.push_back(0);
}

// Every item starts on a DWORD boundary of the template.
void AlignDword(std::vector<WORD>& out) {
  if (out.size() % 2 != 0) out.push_back(0);
}

}  // namespace

DialogTemplate::DialogTemplate(const std::wstring& caption, short width, short height, DWORD style)
    : caption_(caption), width_(width), height_(height), style_(style) {}

void DialogTemplate::Add(Kind kind, DWORD style, short x, short y, short width, short height, int id,
                         const std::wstring& text) {
  items_.push_back(Item{kind, style | WS_CHILD | WS_VISIBLE, x, y, width, height, id, text});
}

const DLGTEMPLATE* DialogTemplate::get() {
  // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, extended style,
  // style, item count, x, y, cx, cy, no menu, the standard class, caption,
  // then the font: point size, weight, italic, character set, face.
  words_.clear();
  words_.push_back(1);
  words_.push_back(0xFFFF);
  PutDword(words_, 0);
  PutDword(words_, 0);
  PutDword(words_, style_);
  words_.push_back(static_cast<WORD>(items_.size()));
  words_.push_back(0);
  words_.push_back(0);
  words_.push_back(static_cast<WORD>(width_));
  words_.push_back(static_cast<WORD>(height_));
  words_.push_back(0);
  words_.push_back(0);
  PutText(words_, caption_);
  words_.push_back(kPointSize);
  words_.push_back(FW_NORMAL);
  words_.push_back(MAKEWORD(FALSE, DEFAULT_CHARSET));
  PutText(words_, kFace);

  // DLGITEMTEMPLATEEX: help id, extended style, style, x, y, cx, cy, id
  // (32 bits), class by atom, text, no creation data.
  for (const Item& item : items_) {
    AlignDword(words_);
    PutDword(words_, 0);
    PutDword(words_, 0);
    PutDword(words_, item.style);
    words_.push_back(static_cast<WORD>(item.x));
    words_.push_back(static_cast<WORD>(item.y));
    words_.push_back(static_cast<WORD>(item.width));
    words_.push_back(static_cast<WORD>(item.height));
    PutDword(words_, static_cast<DWORD>(item.id));
    words_.push_back(0xFFFF);
    words_.push_back(static_cast<WORD>(item.kind));
    PutText(words_, item.text);
    words_.push_back(0);
  }
  return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
}

}  // namespace torvane::console::win32
