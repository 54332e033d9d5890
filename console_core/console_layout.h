#pragma once
// The console's controls described once, for every window that shows them:
// for each control its id, its kind, its caption, its place and how it
// starts. A window turns each kind into a widget of its own toolkit and
// places it; it adds no control, caption or place of its own.
//
// Places are in pixels of the full layout (kLayoutWidth x kLayoutHeight) on
// a 96-DPI screen; a window scales them to its own DPI, and its scroll frame
// lets a smaller window reach all of it.

#include <cstdint>
#include <string>
#include <vector>

#include "console_core/control_ids.h"

namespace torvane::console {

inline constexpr int kLayoutWidth = 1200;
inline constexpr int kLayoutHeight = 700;
// Captions and frames: the session never addresses them.
inline constexpr int kNoId = -1;

// The slot rows, right of the configuration: slot n's row starts at
// kSlotTop + (n - 1) * kSlotPitch.
inline constexpr int kSlotTop = 34;
inline constexpr int kSlotPitch = 34;

// The About entry of the window's menu.
inline constexpr const char* kAboutEntryText = "Torvane 정보(&A)...";

enum class ControlKind {
  kCaption,       // a fixed text beside or above a control
  kButton,        // a push button
  kCheck,         // a check box
  kCombo,         // a drop-down list to choose from, no typing
  kEdit,          // a one-line edit
  kReadOnlyEdit,  // a one-line edit that shows, the operator cannot type in it
  kList,          // a list of lines, nothing to select
  kGroupBox,      // a titled frame round the controls inside its place
  kModeRadio,     // a push button that stays down, one of a run of them
  kToggleButton,  // a push button that stays down until pressed again
  kProgress,      // a slot's bar with its sunken edge (the place includes it)
  kClock,         // a slot's job time, centred in a sunken edge
  kStatusLabel,   // a slot's status label (CLabel), centred
  kCounts,        // a slot's passes and failures this session
  kModeLabel,     // the work mode's label (CLabel): large, bold, centred
  kNote,          // a left-aligned text that wraps within its place
  kTabs,          // the log view's tabs, one per slot
  kLogView,       // the log lines of the chosen tab, below the tabs
};

enum ControlFlag : std::uint32_t {
  kNoFlags = 0,
  kDisabledAtStart = 1u << 0,
  kCheckedAtStart = 1u << 1,
};

struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool Overlaps(const LayoutRect& other) const {
    return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
  }
  bool Contains(const LayoutRect& other) const {
    return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
  }
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

struct ConsoleControl {
  int id = kNoId;
  ControlKind kind = ControlKind::kCaption;
  std::string caption;  // UTF-8; "&&" is a literal "&" in both toolkits
  LayoutRect rect;
  std::uint32_t flags = kNoFlags;
  // The control that shares this one's place: the session shows one of the
  // two at a time ("Apply PF" / "Change PF"); kNoId for none.
  int shares_place_with = kNoId;

  bool Has(ControlFlag flag) const { return (flags & flag) != 0; }
};

// Every control of the console in creation order, which is also the
// keyboard's tab order: the configuration column, the mode label and "Trace
// Debug", the slot rows' headings, the rows of slots 1 to kConsoleSlots, the
// log view.
const std::vector<ConsoleControl>& ConsoleControls();

// The control with `id`, or null.
const ConsoleControl* FindConsoleControl(int id);

// The entries a combo box starts with (empty for "HW Platform", which the
// session fills from the definition files).
std::vector<std::string> InitialComboEntries(int id);

}  // namespace torvane::console
