#pragma once
// Where the operator's clicks go: for each control that takes one, the
// session's handler it calls. Both windows route through this table; a
// window only reads the value the route's kind asks for off its widget.

#include <vector>

#include "console_core/console_layout.h"

namespace torvane::console {

class ConsoleSession;

enum class RouteKind {
  kPress,   // a button's click: the handler takes nothing
  kToggle,  // a check's or toggle button's click: the handler takes the checked state after it
  kSelect,  // a choice in a combo box or the tabs: the handler takes the index chosen
};

struct ClickRoute {
  int id;
  RouteKind kind;
  // The slot whose row the control is in (1 ... kConsoleSlots); 0 for the
  // configuration's controls.
  int slot;
  // `value`: the checked state (0, 1) for kToggle, the index for kSelect,
  // 0 for kPress.
  void (*call)(ConsoleSession& session, int slot, int value);
};

// Every route, once per control.
const std::vector<ClickRoute>& ClickRoutes();

// The route of control `id`, or null when a click on it goes nowhere.
const ClickRoute* FindClickRoute(int id);

// Hands the click to the session.
inline void Deliver(const ClickRoute& route, ConsoleSession& session, int value) {
  route.call(session, route.slot, value);
}

}  // namespace torvane::console
