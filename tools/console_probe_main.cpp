// console-probe: reads the operator console's controls from outside its
// process, for the scripts that drive the Win32 console with real pointer
// clicks and keys. It only reads; it never clicks, types or changes a
// control, so whatever the console does it did because of the script's
// input events. It sends only messages that carry no pointer or whose
// buffers the system copies between processes (WM_GETTEXT, CB_GETLBTEXT):
// a pointer into the probe's memory would have the console write into its
// own.
//
//   console-probe controls WINDOW ID...   the controls with these ids
//   console-probe window WINDOW           the window and every control in it
//   console-probe items WINDOW ID         the entries of a combo box
//   console-probe windows                 every top-level window
//
// WINDOW is a top-level window's exact title or else its class name; a
// visible window wins over a hidden one. Every line is one control, its fields
// separated by tabs, the text last (carriage returns, line feeds and tabs
// in it written as \r, \n, \t):
//
//   controls, window:  ID X Y W H ENABLED VISIBLE CHECKED CLASS TEXT
//   items:             INDEX X Y W H TEXT
//   windows:           HWND PID X Y W H ENABLED VISIBLE CLASS TITLE
//
// X Y W H is the screen rectangle (for items, the entry's rectangle in the
// dropped-down list, or "- - - -" while the list is closed or the entry is
// scrolled out of it). ENABLED and VISIBLE are 0 or 1; CHECKED is the
// button's check state (0, 1, 2) or "-" for a control that is no check box
// or radio button. The window's own line in `window` has the id "top". An id
// that no control has gives "ID missing".
//
// The last line is "end" whatever happened: a run that says nothing did not
// run at all (Wine now and then fails to start a program under load), and
// the caller asks again.
//
// Exit codes: 0 done; 1 no such window; 2 bad command line; 3 some id
// missing.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A console busy with a long step answers late; a hung one must not hang
// the script that polls it.
constexpr UINT kAnswerTimeoutMs = 3000;
// Bounds what one control's text may add to a line.
constexpr LRESULT kMaxTextChars = 1 << 16;
constexpr int kClassChars = 256;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// One field: the line's separators and ends may not occur inside it.
std::string Field(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

bool Ask(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer)) return false;
  *result = static_cast<LRESULT>(answer);
  return true;
}

// The text the control itself answers: a control that draws its own text
// (the progress bars, the status labels) keeps it where GetWindowText from
// another process cannot see it.
std::wstring ControlText(HWND hwnd) {
  LRESULT length = 0;
  if (!Ask(hwnd, WM_GETTEXTLENGTH, 0, 0, &length) || length <= 0) return {};
  if (length > kMaxTextChars) length = kMaxTextChars;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  LRESULT copied = 0;
  if (!Ask(hwnd, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()), &copied)) {
    return {};
  }
  text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
  return text;
}

std::wstring ClassName(HWND hwnd) {
  wchar_t name[kClassChars] = {};
  GetClassNameW(hwnd, name, kClassChars);
  return name;
}

// "-" unless the control is a check box or a radio button (of any kind).
std::string CheckState(HWND hwnd) {
  if (_wcsicmp(ClassName(hwnd).c_str(), L"Button") != 0) return "-";
  const LONG_PTR type = GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: break;
    default: return "-";
  }
  LRESULT state = 0;
  if (!Ask(hwnd, BM_GETCHECK, 0, 0, &state)) return "-";
  return std::to_string(state);
}

std::string RectFields(const RECT& r) {
  return std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" + std::to_string(r.right - r.left) + "\t" +
         std::to_string(r.bottom - r.top);
}

void PrintControl(const std::string& id, HWND hwnd) {
  // The text first: the console's thread answers it between two of its
  // messages, so the states read after it are the ones its last handler
  // left, never those of a click half handled.
  const std::string text = Field(ControlText(hwnd));
  const std::string checked = CheckState(hwnd);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int enabled = IsWindowEnabled(hwnd) ? 1 : 0;
  const int visible = IsWindowVisible(hwnd) ? 1 : 0;
  std::printf("%s\t%s\t%d\t%d\t%s\t%s\t%s\n", id.c_str(), RectFields(r).c_str(), enabled, visible, checked.c_str(),
              Field(ClassName(hwnd)).c_str(), text.c_str());
}

struct Search {
  std::wstring name;
  bool by_class;
  HWND visible = nullptr;
  HWND hidden = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  std::wstring name;
  if (search->by_class) {
    name = ClassName(hwnd);
  } else {
    wchar_t title[1024] = {};
    GetWindowTextW(hwnd, title, 1024);
    name = title;
  }
  if (name != search->name) return TRUE;
  if (IsWindowVisible(hwnd)) {
    search->visible = hwnd;
    return FALSE;
  }
  if (search->hidden == nullptr) search->hidden = hwnd;
  return TRUE;
}

// A title names a window before a class does: a message box titled like
// the console's window class is still the message box.
HWND FindTopLevel(const std::wstring& name) {
  for (bool by_class : {false, true}) {
    Search search{name, by_class};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.visible != nullptr) return search.visible;
    if (search.hidden != nullptr) return search.hidden;
  }
  return nullptr;
}

// The control with this id anywhere below `top` (a dialog may group its
// controls in child windows).
struct IdSearch {
  int id;
  HWND found = nullptr;
};

BOOL CALLBACK MatchId(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<IdSearch*>(param);
  if (GetDlgCtrlID(hwnd) != search->id) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND FindControl(HWND top, int id) {
  if (HWND direct = GetDlgItem(top, id)) return direct;
  IdSearch search{id};
  EnumChildWindows(top, MatchId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK PrintChild(HWND hwnd, LPARAM) {
  PrintControl(std::to_string(GetDlgCtrlID(hwnd)), hwnd);
  return TRUE;
}

// The dropped-down list of `combo`: the visible list box popup (class
// ComboLBox) that hangs from the combo box's left edge. GetComboBoxInfo
// would name it, but Wine hands its structure to the other process
// uncopied, and the combo box writes it into whatever lies at that address
// in the console.
struct ListSearch {
  RECT combo;
  HWND found = nullptr;
};

BOOL CALLBACK MatchDroppedList(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<ListSearch*>(param);
  if (!IsWindowVisible(hwnd) || _wcsicmp(ClassName(hwnd).c_str(), L"ComboLBox") != 0) return TRUE;
  RECT r{};
  GetWindowRect(hwnd, &r);
  if (r.left != search->combo.left || (r.top != search->combo.bottom && r.bottom != search->combo.top)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND DroppedList(HWND combo) {
  ListSearch search{};
  GetWindowRect(combo, &search.combo);
  EnumWindows(MatchDroppedList, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int PrintItems(HWND combo) {
  LRESULT count = 0;
  if (!Ask(combo, CB_GETCOUNT, 0, 0, &count) || count < 0) return 1;
  LRESULT dropped = 0;
  Ask(combo, CB_GETDROPPEDSTATE, 0, 0, &dropped);
  HWND list = dropped ? DroppedList(combo) : nullptr;
  // The entries' rectangles from the list's own geometry: nothing of it
  // needs a pointer into the console's memory.
  RECT client{};
  POINT origin{};
  LRESULT top = 0;
  LRESULT height = 0;
  if (list != nullptr) {
    GetClientRect(list, &client);
    ClientToScreen(list, &origin);
    Ask(list, LB_GETTOPINDEX, 0, 0, &top);
    Ask(list, LB_GETITEMHEIGHT, 0, 0, &height);
  }
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = 0;
    std::wstring text;
    if (Ask(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, &length) && length > 0 && length < kMaxTextChars) {
      text.assign(static_cast<std::size_t>(length) + 1, L'\0');
      LRESULT copied = 0;
      if (Ask(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()), &copied) &&
          copied >= 0) {
        text.resize(static_cast<std::size_t>(copied));
      } else {
        text.clear();
      }
    }
    std::string rect = "-\t-\t-\t-";
    const LONG item_top = static_cast<LONG>((i - top) * height);
    if (list != nullptr && height > 0 && i >= top && item_top + height <= client.bottom) {
      const RECT r{origin.x, origin.y + item_top, origin.x + client.right, origin.y + item_top + static_cast<LONG>(height)};
      rect = RectFields(r);
    }
    std::printf("%ld\t%s\t%s\n", static_cast<long>(i), rect.c_str(), Field(text).c_str());
  }
  return 0;
}

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r{};
  GetWindowRect(hwnd, &r);
  wchar_t title[1024] = {};
  GetWindowTextW(hwnd, title, 1024);
  std::printf("%p\t%lu\t%s\t%d\t%d\t%s\t%s\n", static_cast<void*>(hwnd), static_cast<unsigned long>(pid),
              RectFields(r).c_str(), IsWindowEnabled(hwnd) ? 1 : 0, IsWindowVisible(hwnd) ? 1 : 0,
              Field(ClassName(hwnd)).c_str(), Field(title).c_str());
  return TRUE;
}

bool ParseId(const std::wstring& text, int* id) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 0);
  if (text.empty() || *end != L'\0' || value < 0 || value > 0xFFFF) return false;
  *id = static_cast<int>(value);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: console-probe controls WINDOW ID...\n"
               "       console-probe window WINDOW\n"
               "       console-probe items WINDOW ID\n"
               "       console-probe windows\n"
               "WINDOW is a top-level window's title or class name.\n");
  return 2;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.empty()) return Usage();
  const std::wstring& command = args[0];
  if (command == L"windows") {
    if (args.size() != 1) return Usage();
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }
  if (args.size() < 2) return Usage();
  HWND top = FindTopLevel(args[1]);
  if (top == nullptr) {
    std::fprintf(stderr, "console-probe: no window \"%s\"\n", Utf8(args[1]).c_str());
    return 1;
  }
  if (command == L"window") {
    if (args.size() != 2) return Usage();
    PrintControl("top", top);
    EnumChildWindows(top, PrintChild, 0);
    return 0;
  }
  std::vector<int> ids;
  for (std::size_t i = 2; i < args.size(); ++i) {
    int id = 0;
    if (!ParseId(args[i], &id)) return Usage();
    ids.push_back(id);
  }
  if (command == L"controls") {
    int status = 0;
    for (int id : ids) {
      if (HWND control = FindControl(top, id)) {
        PrintControl(std::to_string(id), control);
      } else {
        std::printf("%d\tmissing\n", id);
        status = 3;
      }
    }
    return status;
  }
  if (command == L"items") {
    if (ids.size() != 1) return Usage();
    HWND combo = FindControl(top, ids[0]);
    if (combo == nullptr) {
      std::printf("%d\tmissing\n", ids[0]);
      return 3;
    }
    return PrintItems(combo);
  }
  return Usage();
}

}  // namespace

int main() {
  // Lines end in \n alone: the reader is a shell on the other side of Wine.
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    std::printf("end\n");
    return 2;
  }
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  const int status = Run(args);
  std::printf("end\n");
  std::fflush(stdout);
  return status;
}
