// The Mode Setting dialog's rules, which the dialogs of both windows show.

#include "console_core/mode_setting.h"

#include <gtest/gtest.h>

#include <vector>

#include "console_core/control_ids.h"

namespace torvane::console {
namespace {

ModeSettingState AfterClicks(const std::vector<int>& clicks) {
  ModeSettingState state = ModeSettingState::Defaults();
  for (int id : clicks) state.Click(id);
  return state;
}

TEST(ModeSettingTest, JigChoiceClosesForTheRobotOnOldJig) {
  const ModeSettingState defaults = ModeSettingState::Defaults();
  EXPECT_FALSE(defaults.automation);
  EXPECT_FALSE(defaults.service);
  EXPECT_TRUE(defaults.old_jig);
  EXPECT_FALSE(defaults.new_jig);
  EXPECT_TRUE(defaults.jig_enabled);

  ModeSettingState s = AfterClicks({kIdModeNewJig, kIdModeAutomation});
  EXPECT_TRUE(s.automation);
  EXPECT_FALSE(s.jig_enabled);
  EXPECT_TRUE(s.old_jig);
  EXPECT_FALSE(s.new_jig);

  // A closed choice takes no click.
  s.Click(kIdModeNewJig);
  EXPECT_TRUE(s.old_jig);
  EXPECT_FALSE(s.new_jig);

  // "Manual" again opens the choice as it stands: "Old JIG" stays checked.
  s.Click(kIdModeManual);
  EXPECT_FALSE(s.automation);
  EXPECT_TRUE(s.jig_enabled);
  EXPECT_TRUE(s.old_jig);
  EXPECT_FALSE(s.new_jig);
}

// What the console's start-up fields become through the session's rule,
// for what the operator clicked before OK.
TEST(ModeSettingTest, AnswersReachTheStartupChoices) {
  struct Case {
    std::vector<int> clicks;
    int work_type;
    int reserved_area;
    bool old_jig;
    StartupChoices choices;
  } cases[] = {
      {{}, 0, 0, true, {.automation = false, .factory = true, .old_jig = true}},
      {{kIdModeService}, 0, 1, true, {.automation = false, .factory = false, .old_jig = true}},
      {{kIdModeNewJig}, 0, 0, false, {.automation = false, .factory = true, .old_jig = false}},
      {{kIdModeNewJig, kIdModeAutomation}, 1, 0, true, {.automation = true, .factory = true, .old_jig = true}},
      {{kIdModeService, kIdModeFactory, kIdModeNewJig}, 0, 0, false,
       {.automation = false, .factory = true, .old_jig = false}},
  };
  for (const Case& c : cases) {
    const ModeSettingAnswer answer = AfterClicks(c.clicks).Answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.work_type, c.work_type) << c.clicks.size() << " clicks";
    EXPECT_EQ(answer.reserved_area, c.reserved_area) << c.clicks.size() << " clicks";
    EXPECT_EQ(answer.old_jig, c.old_jig) << c.clicks.size() << " clicks";
    EXPECT_EQ(ApplyModeSetting(answer, StartupChoices{}), c.choices) << c.clicks.size() << " clicks";
  }
  // Left without OK: the console keeps what it held.
  EXPECT_EQ(ApplyModeSetting(ModeSettingAnswer{}, StartupChoices{}), StartupChoices{});
}

}  // namespace
}  // namespace torvane::console
