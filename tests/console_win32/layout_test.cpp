#include "console_win32/torvane_window_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "console_core/control_ids.h"
#include "console_win32/CLabel/label.h"
#include "console_win32/text_progress_ctrl.h"

namespace torvane::console::win32 {
namespace {

// The session finds every control by its id alone: a control missing from
// the layout, or two with one id, would leave a rule with nothing to show.
TEST(ConsoleLayoutTest, EveryControlOnceByItsIdWithinTheLayout) {
  std::map<int, const ControlSpec*> by_id;
  for (const ControlSpec& spec : ConsoleLayout()) {
    EXPECT_GE(spec.x, 0) << spec.id;
    EXPECT_GE(spec.y, 0) << spec.id;
    EXPECT_LE(spec.x + spec.width, kLayoutWidth) << spec.id;
    // A combo box's height is its drop-down list's.
    if (std::wstring(spec.window_class) != L"ComboBox") {
      EXPECT_LE(spec.y + spec.height, kLayoutHeight) << spec.id;
    }
    if (spec.id == kNoId) continue;
    EXPECT_TRUE(by_id.emplace(spec.id, &spec).second) << "id " << spec.id << " twice";
  }

  const int window_ids[] = {
      kIdHwPlatform,   kIdApplyPf,     kIdChangePf,      kIdFlashFile,   kIdOpen,      kIdAreaList,    kIdAreaStart,
      kIdAreaEnd,      kIdApplyArea,   kIdChangeArea,    kIdStartPort,   kIdPwrModel,  kIdBaudRate,    kIdPowerControl,
      kIdDifferentOnly, kIdUserDataErase, kIdSaveLog,    kIdVerifyMode,  kIdVerifyAfter, kIdTraceDebug, kIdApplyCfg,
      kIdChangeCfg,    kIdSelectAll,   kIdSoundPause,    kIdAutoMode,    kIdManMode,   kIdLcaMode,     kIdDownloadAll,
      kIdExitProg,     kIdLogTabs,     kIdLogView,       kIdModeLabel,   kIdModelMatch};
  for (int id : window_ids) EXPECT_EQ(by_id.count(id), 1u) << "id " << id;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    for (int id : {ids.port_check, ids.go_button, ids.progress, ids.clock, ids.status, ids.counts}) {
      EXPECT_EQ(by_id.count(id), 1u) << "slot " << n << " id " << id;
    }
    ASSERT_EQ(by_id.count(ids.progress), 1u);
    ASSERT_EQ(by_id.count(ids.status), 1u);
    EXPECT_EQ(std::wstring(by_id[ids.progress]->window_class), CTextProgressCtrl::kClassName) << "slot " << n;
    EXPECT_EQ(std::wstring(by_id[ids.status]->window_class), CLabel::kClassName) << "slot " << n;
    EXPECT_EQ(by_id[ids.port_check]->text, L"PORT" + std::to_wstring(n));
    EXPECT_EQ(by_id[ids.go_button]->text, L"GO" + std::to_wstring(n));
  }
  ASSERT_EQ(by_id.count(kIdModeLabel), 1u);
  EXPECT_EQ(std::wstring(by_id[kIdModeLabel]->window_class), CLabel::kClassName);
  // The size grip's id is the scroll frame's own.
  EXPECT_EQ(by_id.count(0xEA20), 0u);
}

}  // namespace
}  // namespace torvane::console::win32
