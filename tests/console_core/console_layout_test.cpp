// The console's one description, which both windows build from: every
// control once, at a place inside the layout, none hiding another, every
// control that takes a click routed to the session's handler for it.

#include "console_core/console_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console_core/click_routes.h"
#include "console_core/console_session.h"
#include "console_core/control_ids.h"
#include "image/sample_image.h"
#include "station/dio_board.h"
#include "station/port_io.h"
#include "tests/console_core/recording_host.h"
#include "tests/support/temp_dir.h"

namespace torvane::console {
namespace {

using K = ControlKind;

std::map<int, const ConsoleControl*> ById() {
  std::map<int, const ConsoleControl*> by_id;
  for (const ConsoleControl& c : ConsoleControls()) {
    if (c.id != kNoId) {
      EXPECT_TRUE(by_id.emplace(c.id, &c).second) << "id " << c.id << " twice";
    }
  }
  return by_id;
}

// The slot whose row holds control `id`; 0 for none.
int SlotOf(int id) {
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& s = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    for (int slot_id : {s.port_check, s.go_button, s.progress, s.clock, s.status, s.counts}) {
      if (slot_id == id) return n;
    }
  }
  return 0;
}

TEST(ConsoleLayoutTest, EveryControlOnceInsideTheLayout) {
  const std::map<int, const ConsoleControl*> by_id = ById();
  const int window_ids[] = {
      kIdHwPlatform,    kIdApplyPf,       kIdChangePf,   kIdFlashFile,  kIdOpen,        kIdAreaList,   kIdAreaStart,
      kIdAreaEnd,       kIdApplyArea,     kIdChangeArea, kIdStartPort,  kIdPwrModel,    kIdBaudRate,   kIdPowerControl,
      kIdDifferentOnly, kIdUserDataErase, kIdSaveLog,    kIdVerifyMode, kIdVerifyAfter, kIdTraceDebug, kIdApplyCfg,
      kIdChangeCfg,     kIdSelectAll,     kIdSoundPause, kIdAutoMode,   kIdManMode,     kIdLcaMode,    kIdDownloadAll,
      kIdExitProg,      kIdLogTabs,       kIdLogView,    kIdModeLabel,  kIdModelMatch};
  std::set<int> expected(std::begin(window_ids), std::end(window_ids));
  for (const SlotControlIds& s : kSlotControlIds) {
    expected.insert({s.port_check, s.go_button, s.progress, s.clock, s.status, s.counts});
  }
  std::set<int> present;
  for (const auto& [id, c] : by_id) present.insert(id);
  EXPECT_EQ(present, expected);

  const LayoutRect layout{0, 0, kLayoutWidth, kLayoutHeight};
  for (const ConsoleControl& c : ConsoleControls()) {
    EXPECT_GT(c.rect.width, 0) << c.id << " " << c.caption;
    EXPECT_GT(c.rect.height, 0) << c.id << " " << c.caption;
    EXPECT_TRUE(layout.Contains(c.rect)) << c.id << " " << c.caption;
    // Only captions and frames go without an id: the session addresses
    // everything else.
    EXPECT_EQ(c.id == kNoId, c.kind == K::kCaption || c.kind == K::kGroupBox) << c.id << " " << c.caption;
    if (c.id != kNoId) {
      EXPECT_EQ(FindConsoleControl(c.id), &c);
    }
  }
  EXPECT_EQ(FindConsoleControl(kNoId), nullptr);
  EXPECT_EQ(FindConsoleControl(kIdAboutCommand), nullptr);
}

// Two controls share a place only as a documented pair of which the session
// shows one at a time; a frame holds whole controls.
// Where the operator finds things, as both windows have always placed them:
// a few controls of each part of the window, with their captions, places
// and how they start.
TEST(ConsoleLayoutTest, ControlsStandWhereTheOperatorKnowsThem) {
  struct Row {
    int id;
    ControlKind kind;
    const char* caption;
    LayoutRect rect;
    std::uint32_t flags;
  } rows[] = {
      {kIdHwPlatform, K::kCombo, "", {100, 10, 250, 26}, kNoFlags},
      {kIdOpen, K::kButton, "OPEN", {355, 44, 95, 26}, kNoFlags},
      {kIdAreaStart, K::kEdit, "", {222, 98, 100, 26}, kDisabledAtStart},
      {kIdVerifyAfter, K::kCheck, "Verify after download", {10, 292, 230, 22}, kCheckedAtStart},
      {kIdLcaMode, K::kModeRadio, "LCA Mode", {310, 362, 140, 32}, kNoFlags},
      {kIdSoundPause, K::kToggleButton, "SOUND ON && PAUSE", {10, 404, 140, 32}, kNoFlags},
      {kIdModeLabel, K::kModeLabel, "", {10, 450, 440, 34}, kNoFlags},
      {kIdTraceDebug, K::kCheck, "Trace Debug", {10, 500, 200, 22}, kNoFlags},
      {kSlotControlIds[0].go_button, K::kButton, "GO1", {545, 34, 70, 28}, kNoFlags},
      {kSlotControlIds[7].progress, K::kProgress, "", {619, 272, 257, 28}, kNoFlags},
      {kSlotControlIds[7].counts, K::kCounts, "P 0  F 0", {1122, 273, 75, 26}, kNoFlags},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const ConsoleControl* c = FindConsoleControl(row.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, row.kind);
    EXPECT_EQ(c->caption, row.caption);
    EXPECT_EQ(c->rect, row.rect);
    EXPECT_EQ(c->flags, row.flags);
  }
  // The left column's captions stand level with the combo boxes beside them.
  for (const char* caption : {"HW Platform", "Start  Port :", "PWR Model:", "Baud Rate: "}) {
    const auto it = std::find_if(ConsoleControls().begin(), ConsoleControls().end(),
                                 [&](const ConsoleControl& c) { return c.caption == caption; });
    ASSERT_NE(it, ConsoleControls().end()) << caption;
    EXPECT_EQ(it->rect.height, 26) << caption;
  }
  // Tab order: the mode label, then "Trace Debug", then the slot rows.
  const std::vector<ConsoleControl>& all = ConsoleControls();
  const auto at = [&](int id) {
    return std::find_if(all.begin(), all.end(), [&](const ConsoleControl& c) { return c.id == id; }) - all.begin();
  };
  EXPECT_EQ(at(kIdTraceDebug), at(kIdModeLabel) + 1);
  EXPECT_LT(at(kIdTraceDebug), at(kSlotControlIds[0].port_check));
  EXPECT_GT(at(kIdLogView), at(kSlotControlIds[7].counts));
}

TEST(ConsoleLayoutTest, NoControlHidesAnother) {
  const std::vector<ConsoleControl>& all = ConsoleControls();
  int pairs = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const ConsoleControl& a = all[i];
      const ConsoleControl& b = all[j];
      if (!a.rect.Overlaps(b.rect)) continue;
      if (a.kind == K::kGroupBox || b.kind == K::kGroupBox) {
        const ConsoleControl& frame = a.kind == K::kGroupBox ? a : b;
        const ConsoleControl& inside = a.kind == K::kGroupBox ? b : a;
        EXPECT_TRUE(frame.rect.Contains(inside.rect)) << frame.caption << " cuts " << inside.id;
        continue;
      }
      EXPECT_TRUE(a.shares_place_with == b.id && b.shares_place_with == a.id && a.rect == b.rect)
          << a.id << " \"" << a.caption << "\" and " << b.id << " \"" << b.caption << "\" overlap";
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, 3);  // PF, Area, CFG: "Apply" and "Change"
  for (const ConsoleControl& c : all) {
    if (c.shares_place_with == kNoId) continue;
    const ConsoleControl* twin = FindConsoleControl(c.shares_place_with);
    ASSERT_NE(twin, nullptr) << c.id;
    EXPECT_EQ(twin->shares_place_with, c.id);
  }
}

TEST(ConsoleLayoutTest, EverySlotRowIsTheFirstMovedDown) {
  const std::map<int, const ConsoleControl*> by_id = ById();
  const SlotControlIds& first = kSlotControlIds[0];
  const int first_ids[] = {first.port_check, first.go_button, first.progress, first.clock, first.status, first.counts};
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& s = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    const int ids[] = {s.port_check, s.go_button, s.progress, s.clock, s.status, s.counts};
    for (std::size_t k = 0; k < std::size(ids); ++k) {
      const ConsoleControl& c = *by_id.at(ids[k]);
      const ConsoleControl& in_first = *by_id.at(first_ids[k]);
      EXPECT_EQ(c.kind, in_first.kind) << "slot " << n;
      LayoutRect moved = in_first.rect;
      moved.y += (n - 1) * kSlotPitch;
      EXPECT_EQ(c.rect, moved) << "slot " << n << " id " << c.id;
    }
    EXPECT_EQ(by_id.at(s.port_check)->caption, "PORT" + std::to_string(n));
    EXPECT_EQ(by_id.at(s.go_button)->caption, "GO" + std::to_string(n));
    EXPECT_EQ(by_id.at(s.clock)->caption, "00:00");
  }
  // The log view starts below the last row.
  EXPECT_GE(by_id.at(kIdLogTabs)->rect.y, by_id.at(kSlotControlIds.back().go_button)->rect.bottom());
}

// Each control that takes a click has one route, whose kind says what the
// window reads off it; nothing else has one.
TEST(ConsoleLayoutTest, EveryClickableControlHasItsRoute) {
  std::set<int> routed;
  for (const ClickRoute& r : ClickRoutes()) {
    EXPECT_TRUE(routed.insert(r.id).second) << "route for " << r.id << " twice";
    EXPECT_EQ(FindClickRoute(r.id), &r);
    EXPECT_EQ(r.slot, SlotOf(r.id)) << r.id;
  }
  for (const ConsoleControl& c : ConsoleControls()) {
    const ClickRoute* route = FindClickRoute(c.id);
    switch (c.kind) {
      case K::kButton:
      case K::kModeRadio:
        ASSERT_NE(route, nullptr) << c.caption;
        EXPECT_EQ(route->kind, RouteKind::kPress) << c.caption;
        break;
      case K::kToggleButton:
        ASSERT_NE(route, nullptr) << c.caption;
        EXPECT_EQ(route->kind, RouteKind::kToggle) << c.caption;
        break;
      case K::kCheck:
        // Checks the session only reads when it applies the configuration.
        if (c.id == kIdDifferentOnly || c.id == kIdSaveLog || c.id == kIdVerifyMode || c.id == kIdVerifyAfter) {
          EXPECT_EQ(route, nullptr) << c.caption;
          break;
        }
        ASSERT_NE(route, nullptr) << c.caption;
        // "Power Control" turns the flow's own flag over; the session shows it.
        EXPECT_EQ(route->kind, c.id == kIdPowerControl ? RouteKind::kPress : RouteKind::kToggle) << c.caption;
        break;
      case K::kTabs:
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->kind, RouteKind::kSelect);
        break;
      case K::kCombo:
        // Only the platform's choice acts at once; the others are read on "Apply CFG".
        if (c.id == kIdHwPlatform) {
          ASSERT_NE(route, nullptr);
          EXPECT_EQ(route->kind, RouteKind::kSelect);
        } else {
          EXPECT_EQ(route, nullptr) << c.id;
        }
        break;
      default: EXPECT_EQ(route, nullptr) << c.id; break;
    }
    routed.erase(c.id);
  }
  EXPECT_TRUE(routed.empty()) << "a route for a control the layout does not have: " << *routed.begin();
}

// The configuration road clicked through the routes alone: a route that
// reaches the wrong handler (or the wrong slot) shows here.
class ClickRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.CopyProgramFiles(TORVANE_TEST_DATA_DIR);
    SampleImageOptions image;
    image.total_bytes = 64u << 10;
    host_.flash_file = dir_.Write("image.s3", MakeSampleImage(image).srecords);
    dir_.WritePortMap({{5, (dir_.path() / "no-such-port").string()}});
    ConsoleSession::Options options;
    options.program_dir = dir_.dir();
    options.card = &card_;
    options.ports = &ports_;
    options.remember_flash_file = false;
    session_ = std::make_unique<ConsoleSession>(host_, options);
    ASSERT_TRUE(session_->Startup()) << (host_.messages.empty() ? "" : host_.messages.back());
  }

  // As a window does: the widget changes first, then the route runs.
  void Click(int id, int value = 0) {
    const ClickRoute* route = FindClickRoute(id);
    ASSERT_NE(route, nullptr) << id;
    if (route->kind == RouteKind::kToggle) host_.CheckControl(id, value != 0);
    if (route->kind == RouteKind::kSelect && id != kIdLogTabs) host_.SetComboIndex(id, value);
    Deliver(*route, *session_, value);
  }

  test::TempDir dir_;
  IdleCard card_;
  SimulatedPortIo ports_;
  RecordingHost host_;
  std::unique_ptr<ConsoleSession> session_;
};

TEST_F(ClickRoutesTest, TheConfigurationRoadThroughTheRoutes) {
  const std::vector<std::string>& names = host_.combo_items(kIdHwPlatform);
  const auto platform = std::find(names.begin(), names.end(), "Tessel_M1");
  ASSERT_NE(platform, names.end());
  Click(kIdHwPlatform, static_cast<int>(platform - names.begin()));
  Click(kIdApplyPf);
  EXPECT_TRUE(host_.shown(kIdChangePf));
  EXPECT_FALSE(host_.shown(kIdApplyPf));
  Click(kIdChangePf);
  EXPECT_TRUE(host_.shown(kIdApplyPf));
  Click(kIdApplyPf);
  Click(kIdOpen);
  EXPECT_EQ(host_.text(kIdFlashFile), host_.flash_file);
  Click(kIdApplyArea);
  EXPECT_TRUE(host_.shown(kIdChangeArea));
  Click(kIdChangeArea);
  EXPECT_TRUE(host_.shown(kIdApplyArea));
  Click(kIdApplyArea);

  // Slot 3's check: only slot 3 takes part.
  Click(kSlotControlIds[2].port_check, 1);
  Click(kIdApplyCfg);
  ASSERT_TRUE(session_->configured());
  EXPECT_TRUE(host_.enabled(kSlotControlIds[2].go_button));
  EXPECT_FALSE(host_.enabled(kSlotControlIds[0].go_button));
  Click(kIdChangeCfg);
  EXPECT_FALSE(session_->configured());
  EXPECT_TRUE(host_.shown(kIdApplyCfg));
}

}  // namespace
}  // namespace torvane::console
