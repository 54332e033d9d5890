#pragma once
// The "Mode Setting" dialog's rules, which the console runs once during its
// start-up, before its own window shows: is a handler (robot) driving the
// station, does it load factory or service reserved areas, which jig holds
// the handsets. What the radios show and how a click changes them, the
// answer for OK, and what the answer does to the console's start-up fields.
// Each window's dialog only shows the state and hands it the clicks.

#include "console_core/console_host.h"

namespace torvane::console {

// What the dialog's radios show.
struct ModeSettingState {
  bool automation = false;  // "Automation (ROBOT)" checked, else "Manual"
  bool service = false;     // "SERVICE Mode" checked, else "FACTORY Mode"
  bool old_jig = true;      // "Old JIG" checked
  bool new_jig = false;     // "New JIG" checked
  bool jig_enabled = true;  // the jig type group and its radios

  // Every opening: "Manual", "FACTORY Mode", "Old JIG", the jig choice open.
  static ModeSettingState Defaults() { return {}; }

  // The operator clicked the radio with the dialog id `id` (ModeSettingId):
  // its group's choice moves to it; "Automation (ROBOT)" also closes the jig
  // choice on "Old JIG", "Manual" opens it again as it stands. A closed
  // choice takes no click.
  void Click(int id);

  // The answer for OK.
  ModeSettingAnswer Answer() const;

  friend bool operator==(const ModeSettingState&, const ModeSettingState&) = default;
};

// The console's start-up fields that the Mode Setting dialog may change. The
// initial values are the ones the console holds before it asks, which are
// also what it keeps when the operator leaves without OK.
struct StartupChoices {
  bool automation = true;
  bool factory = true;
  bool old_jig = false;

  bool operator==(const StartupChoices&) const = default;
};

// Only an answer with OK changes anything, and then only in one direction
// per field: "Manual" clears automation, "SERVICE Mode" clears factory, a
// checked "Old JIG" sets old_jig.
StartupChoices ApplyModeSetting(const ModeSettingAnswer& answer, StartupChoices initial);

}  // namespace torvane::console
