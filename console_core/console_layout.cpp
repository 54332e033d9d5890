#include "console_core/console_layout.h"

#include <array>

namespace torvane::console {

namespace {

using K = ControlKind;

// One slot row; `rect.y` counts from the row's top. A numbered caption gets
// the slot's number appended ("PORT" -> "PORT3").
struct SlotRowControl {
  int SlotControlIds::*id;
  ControlKind kind;
  const char* caption;
  bool numbered;
  LayoutRect rect;
};

constexpr std::array<SlotRowControl, 6> kSlotRow{{
    {&SlotControlIds::port_check, K::kCheck, "PORT", true, {470, 3, 70, 24}},
    {&SlotControlIds::go_button, K::kButton, "GO", true, {545, 0, 70, 28}},
    // The sunken edge round the bar: an idle bar is painted in the window's
    // own colour and would not be seen without it.
    {&SlotControlIds::progress, K::kProgress, "", false, {619, 0, 257, 28}},
    {&SlotControlIds::clock, K::kClock, "00:00", false, {880, 1, 50, 26}},
    {&SlotControlIds::status, K::kStatusLabel, "", false, {935, 1, 180, 26}},
    // Beyond the old console: the slot's passes and failures this session.
    {&SlotControlIds::counts, K::kCounts, "P 0  F 0", false, {1122, 1, 75, 26}},
}};

std::vector<ConsoleControl> Build() {
  std::vector<ConsoleControl> c;
  auto add = [&c](int id, ControlKind kind, const char* caption, LayoutRect rect, std::uint32_t flags = kNoFlags,
                  int shares_place_with = kNoId) {
    c.push_back(ConsoleControl{id, kind, caption, rect, flags, shares_place_with});
  };
  // Captions are as high as the combo boxes they name, so that both texts
  // stand on one line.
  auto caption = [&add](const char* text, LayoutRect rect) { add(kNoId, K::kCaption, text, rect); };

  // Configuration, left column.
  caption("HW Platform", {10, 10, 90, 26});
  add(kIdHwPlatform, K::kCombo, "", {100, 10, 250, 26});
  add(kIdApplyPf, K::kButton, "Apply PF", {355, 10, 95, 26}, kNoFlags, kIdChangePf);
  add(kIdChangePf, K::kButton, "Change PF", {355, 10, 95, 26}, kNoFlags, kIdApplyPf);

  add(kIdFlashFile, K::kReadOnlyEdit, "", {10, 44, 340, 26});
  add(kIdOpen, K::kButton, "OPEN", {355, 44, 95, 26});

  add(kNoId, K::kGroupBox, "Reserved Area", {6, 76, 448, 112});
  add(kIdAreaList, K::kList, "", {14, 98, 200, 82});
  add(kIdAreaStart, K::kEdit, "", {222, 98, 100, 26}, kDisabledAtStart);
  add(kIdAreaEnd, K::kEdit, "", {222, 130, 100, 26}, kDisabledAtStart);
  add(kIdApplyArea, K::kButton, "Apply Area", {330, 98, 116, 26}, kNoFlags, kIdChangeArea);
  add(kIdChangeArea, K::kButton, "Change Area", {330, 98, 116, 26}, kNoFlags, kIdApplyArea);
  // Beside the regions it decided: which model table row the chosen platform took.
  add(kIdModelMatch, K::kNote, "", {222, 157, 228, 30});

  caption("Start  Port :", {10, 198, 95, 26});
  add(kIdStartPort, K::kCombo, "", {105, 198, 120, 26});
  caption("PWR Model:", {10, 230, 95, 26});
  add(kIdPwrModel, K::kCombo, "", {105, 230, 120, 26});
  caption("Baud Rate: ", {10, 262, 95, 26});
  add(kIdBaudRate, K::kCombo, "", {105, 262, 120, 26});

  add(kIdPowerControl, K::kCheck, "Power Control", {250, 198, 200, 22});
  add(kIdDifferentOnly, K::kCheck, "Different Only", {250, 220, 200, 22});
  add(kIdUserDataErase, K::kCheck, "User data Area Erase", {250, 242, 200, 22});
  add(kIdSaveLog, K::kCheck, "Save Log", {250, 264, 200, 22});
  add(kIdVerifyMode, K::kCheck, "Verify Mode", {250, 286, 200, 22});
  // Beyond the old console: the read-back of what was programmed, on unless
  // the operator turns it off.
  add(kIdVerifyAfter, K::kCheck, "Verify after download", {10, 292, 230, 22}, kCheckedAtStart);

  add(kIdApplyCfg, K::kButton, "Apply CFG", {10, 320, 140, 32}, kNoFlags, kIdChangeCfg);
  add(kIdChangeCfg, K::kButton, "Change CFG", {10, 320, 140, 32}, kNoFlags, kIdApplyCfg);
  add(kIdSelectAll, K::kButton, "Select ALL", {160, 320, 140, 32});

  add(kIdAutoMode, K::kModeRadio, "Auto. Mode", {10, 362, 140, 32});
  add(kIdManMode, K::kModeRadio, "Man. Mode", {160, 362, 140, 32});
  add(kIdLcaMode, K::kModeRadio, "LCA Mode", {310, 362, 140, 32});
  add(kIdSoundPause, K::kToggleButton, "SOUND ON && PAUSE", {10, 404, 140, 32});
  add(kIdDownloadAll, K::kButton, "Download All", {160, 404, 140, 32});
  add(kIdExitProg, K::kButton, "Exit Prog", {310, 404, 140, 32});

  add(kIdModeLabel, K::kModeLabel, "", {10, 450, 440, 34});
  add(kIdTraceDebug, K::kCheck, "Trace Debug", {10, 500, 200, 22});

  // The slot rows' headings.
  caption("Port", {470, 8, 70, 24});
  caption("Progress", {620, 8, 120, 24});
  caption("Time", {880, 8, 50, 24});
  caption("Status", {935, 8, 100, 24});
  caption("Session", {1122, 8, 75, 24});
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    const int top = kSlotTop + (n - 1) * kSlotPitch;
    for (const SlotRowControl& r : kSlotRow) {
      std::string text = r.caption;
      if (r.numbered) text += std::to_string(n);
      c.push_back(
          ConsoleControl{ids.*r.id, r.kind, std::move(text), {r.rect.x, top + r.rect.y, r.rect.width, r.rect.height}});
    }
  }

  // The log view: the tabs, and the chosen slot's log below them.
  const int log_top = kSlotTop + kConsoleSlots * kSlotPitch + 6;
  add(kIdLogTabs, K::kTabs, "", {470, log_top, 640, 28});
  add(kIdLogView, K::kLogView, "", {470, log_top + 28, 640, 330});
  return c;
}

}  // namespace

const std::vector<ConsoleControl>& ConsoleControls() {
  static const std::vector<ConsoleControl> controls = Build();
  return controls;
}

const ConsoleControl* FindConsoleControl(int id) {
  if (id == kNoId) return nullptr;
  for (const ConsoleControl& control : ConsoleControls()) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::vector<std::string> InitialComboEntries(int id) {
  std::vector<std::string> entries;
  switch (id) {
    case kIdStartPort:
      for (int p = 1; p <= kStartPortEntries; ++p) entries.push_back("Port " + std::to_string(p));
      break;
    case kIdPwrModel: entries.assign(kPwrModels.begin(), kPwrModels.end()); break;
    case kIdBaudRate: entries.assign(kBaudRateTexts.begin(), kBaudRateTexts.end()); break;
    default: break;
  }
  return entries;
}

}  // namespace torvane::console
