/*
 * Builds the table, once, that maps each control id to the ConsoleSession handler its press,
 * toggle or selection calls. The window connects each entry to the widget with that id, and
 * FindClickRoute looks up an entry by id.
 */
#include "console_core/click_routes.h"

#include "console_core/console_session.h"

namespace torvane::console {

namespace {

using S = ConsoleSession;
using R = RouteKind;

std::vector<ClickRoute> Build() {
  // Each handler gets the session, the route's slot and a value. Fixed controls have slot 0 and
  // ignore it. Press routes ignore the value, toggles treat non-zero as on, and selections pass
  // the index.
  std::vector<ClickRoute> r = {
      {kIdHwPlatform, R::kSelect, 0, [](S& s, int, int index) { s.OnSelectPlatform(index); }},
      {kIdApplyPf, R::kPress, 0, [](S& s, int, int) { s.OnApplyPf(); }},
      {kIdChangePf, R::kPress, 0, [](S& s, int, int) { s.OnChangePf(); }},
      {kIdOpen, R::kPress, 0, [](S& s, int, int) { s.OnOpen(); }},
      {kIdApplyArea, R::kPress, 0, [](S& s, int, int) { s.OnApplyArea(); }},
      {kIdChangeArea, R::kPress, 0, [](S& s, int, int) { s.OnChangeArea(); }},
      {kIdPowerControl, R::kPress, 0, [](S& s, int, int) { s.OnPowerControl(); }},
      {kIdUserDataErase, R::kToggle, 0, [](S& s, int, int on) { s.OnUserDataErase(on != 0); }},
      {kIdApplyCfg, R::kPress, 0, [](S& s, int, int) { s.OnApplyCfg(); }},
      {kIdChangeCfg, R::kPress, 0, [](S& s, int, int) { s.OnChangeCfg(); }},
      {kIdSelectAll, R::kPress, 0, [](S& s, int, int) { s.OnSelectAll(); }},
      {kIdAutoMode, R::kPress, 0, [](S& s, int, int) { s.OnAutoMode(); }},
      {kIdManMode, R::kPress, 0, [](S& s, int, int) { s.OnManMode(); }},
      {kIdLcaMode, R::kPress, 0, [](S& s, int, int) { s.OnLcaMode(); }},
      {kIdSoundPause, R::kToggle, 0, [](S& s, int, int on) { s.OnSoundPause(on != 0); }},
      {kIdDownloadAll, R::kPress, 0, [](S& s, int, int) { s.OnDownloadAll(); }},
      {kIdExitProg, R::kPress, 0, [](S& s, int, int) { s.OnExitProg(); }},
      {kIdTraceDebug, R::kToggle, 0, [](S& s, int, int on) { s.OnTraceDebug(on != 0); }},
      {kIdLogTabs, R::kSelect, 0, [](S& s, int, int index) { s.OnTabChanged(index); }},
  };
  // Each slot adds its port check and GO button with slot n, so the same two lambdas serve every
  // slot.
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    r.push_back({ids.port_check, R::kToggle, n, [](S& s, int slot, int on) { s.OnPortCheck(slot, on != 0); }});
    r.push_back({ids.go_button, R::kPress, n, [](S& s, int slot, int) { s.OnGoButton(slot); }});
  }
  return r;
}

}  // namespace

const std::vector<ClickRoute>& ClickRoutes() {
  // Built on the first call as a function-local static. It never changes after that, so pointers
  // into it stay valid.
  static const std::vector<ClickRoute> routes = Build();
  return routes;
}

// A linear scan that returns the first entry with the id, or nullptr when no route has it.
const ClickRoute* FindClickRoute(int id) {
  for (const ClickRoute& route : ClickRoutes()) {
    if (route.id == id) return &route;
  }
  return nullptr;
}

}  // namespace torvane::console
