// The console's flow on its own: its enabling rules as a table, the start
// and stop decisions of each kind of request, the two power counts, and
// thousands of random operator sessions against a model of the workers and
// of the settings record, checked against the one rule: a worker starts
// only when configured, checked, idle, with the image ready for the
// platform and reserved regions now applied.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "loader/download_settings.h"
#include "station/console_flow.h"

namespace torvane {
namespace {

using Mask = ConsoleFlow::SlotMask;
constexpr int kSlots = ConsoleFlow::kSlots;

// Slot n's bit; none for a number outside the slots (the scripts ask for
// positions 0 and 9 on purpose).
Mask Bit(int n) { return n >= 1 && n <= kSlots ? static_cast<Mask>(1u << (n - 1)) : Mask{0}; }

// A flow driven by words, with workers that are busy from their start until
// "endN" delivers their result.
struct Bench {
  ConsoleFlow flow;
  Mask busy = 0;
  bool paused = false;  // "SOUND ON && PAUSE"
  std::vector<std::string> actions;  // what each start/stop request came to

  void Run(std::string_view script) {
    std::istringstream words{std::string(script)};
    std::string w;
    while (words >> w) Do(w);
  }

  void Record(int n, SlotAction a) {
    if (a == SlotAction::kStart) busy = static_cast<Mask>(busy | Bit(n));
    actions.push_back(a == SlotAction::kStart ? "start" : a == SlotAction::kStop ? "stop" : "none");
  }

  void Do(const std::string& w) {
    const int n = w.back() - '0';
    auto starts_with = [&](std::string_view p) { return w.rfind(p, 0) == 0; };
    if (w == "platform") return flow.SelectPlatform();
    if (w == "pf") return flow.ApplyPf(true);
    if (w == "pf!") return flow.ApplyPf(false);
    if (w == "changepf") return flow.ChangePf();
    if (w == "open") return flow.Open(OpenOutcome::kLoaded);
    if (w == "open!") return flow.Open(OpenOutcome::kFailed);
    if (w == "open~") return flow.Open(OpenOutcome::kCancelled);
    if (w == "area") return flow.ApplyArea();
    if (w == "changearea") return flow.ChangeArea();
    if (w == "cfg") return (void)flow.ApplyCfg(true, true);
    if (w == "cfg!") return (void)flow.ApplyCfg(false, true);
    if (w == "cfg-nolca") return (void)flow.ApplyCfg(true, false);
    if (w == "changecfg") return (void)flow.ChangeCfg(busy != 0);
    if (w == "all") return flow.SelectAll();
    if (w == "auto") return (void)flow.SetWorkMode(kAutoMode);
    if (w == "man") return (void)flow.SetWorkMode(kManMode);
    if (w == "lca") return (void)flow.SetWorkMode(kLcaMode);
    if (w == "power") return flow.TogglePowerControl();
    if (starts_with("-port")) return flow.PortCheck(n, false);
    if (starts_with("port")) return flow.PortCheck(n, true);
    if (starts_with("go")) return Record(n, flow.Go(n, (busy & Bit(n)) != 0));
    if (w == "pause") return (void)(paused = true);
    if (w == "resume") return (void)(paused = false);
    if (starts_with("st")) return Record(n, flow.JigStart(n, (busy & Bit(n)) != 0, paused));
    if (starts_with("in")) {  // a handset seated in position n
      const auto a = flow.InputEdges(Bit(n), 0, busy);
      return Record(n, a.start != 0 ? SlotAction::kStart : a.stop != 0 ? SlotAction::kStop : SlotAction::kNone);
    }
    if (starts_with("out")) {  // taken out
      const auto a = flow.InputEdges(0, Bit(n), busy);
      return Record(n, a.stop != 0 ? SlotAction::kStop : SlotAction::kNone);
    }
    if (starts_with("idle")) {  // the worker ended; its result not yet in
      busy = static_cast<Mask>(busy & ~Bit(n));
      return;
    }
    if (starts_with("end")) {
      busy = static_cast<Mask>(busy & ~Bit(n));
      flow.JobEnded(n, JobEnd::kSucceeded);
      return;
    }
    ADD_FAILURE() << "unknown word " << w;
  }
};

// What the window shows: the console-wide controls and slots 1 and 2.
struct View {
  bool apply_pf_shown = true, apply_pf = true, change_pf_shown = false, change_pf = false;
  bool platform_choice = true, open = false, area_list = true, apply_area_shown = true, area_buttons = true;
  bool apply_cfg_shown = true, apply_cfg = false, change_cfg = false, options = true, power_control = true;
  bool download_all = false, lca_mode = false;
  bool go1 = false, port1 = true, go2 = false;
  std::string go1_caption = "GO1";

  static View Of(const ConsoleFlow& f) {
    View v;
    v.apply_pf_shown = f.apply_pf_shown();
    v.apply_pf = f.apply_pf_enabled();
    v.change_pf_shown = f.change_pf_shown();
    v.change_pf = f.change_pf_enabled();
    v.platform_choice = f.platform_choice_enabled();
    v.open = f.open_enabled();
    v.area_list = f.area_list_enabled();
    v.apply_area_shown = f.apply_area_shown();
    v.area_buttons = f.area_buttons_enabled();
    v.apply_cfg_shown = f.apply_cfg_shown();
    v.apply_cfg = f.apply_cfg_enabled();
    v.change_cfg = f.change_cfg_shown() && f.change_cfg_enabled();
    v.options = f.options_enabled();
    v.power_control = f.power_control_enabled();
    v.download_all = f.download_all_enabled();
    v.lca_mode = f.lca_mode_enabled();
    v.go1 = f.go_enabled(1);
    v.port1 = f.port_box_enabled(1);
    v.go2 = f.go_enabled(2);
    v.go1_caption = f.go_caption(1);
    return v;
  }
  bool operator==(const View&) const = default;
};

void PrintTo(const View& v, std::ostream* os) {
  auto on = [&](const char* name, bool b) { *os << (b ? " " : " !") << name; };
  on("ApplyPF-shown", v.apply_pf_shown), on("ApplyPF", v.apply_pf), on("ChangePF-shown", v.change_pf_shown);
  on("ChangePF", v.change_pf), on("HW-Platform", v.platform_choice), on("OPEN", v.open);
  on("area-list", v.area_list), on("ApplyArea-shown", v.apply_area_shown), on("area-buttons", v.area_buttons);
  on("ApplyCFG-shown", v.apply_cfg_shown), on("ApplyCFG", v.apply_cfg), on("ChangeCFG", v.change_cfg);
  on("options", v.options), on("PowerControl", v.power_control), on("DownloadAll", v.download_all);
  on("LCA", v.lca_mode), on("GO1", v.go1), on("PORT1", v.port1), on("GO2", v.go2);
  *os << " caption " << v.go1_caption;
}

// The view after platform, image and area, before "Apply CFG".
View Applied() {
  View v;
  v.apply_pf_shown = v.apply_pf = false;
  v.change_pf_shown = v.change_pf = true;
  v.platform_choice = false;
  v.open = true;
  v.area_list = v.apply_area_shown = false;
  v.apply_cfg = true;
  return v;
}

// Configured with PORT1 checked.
View Configured() {
  View v = Applied();
  v.change_pf = v.open = v.area_buttons = false;
  v.apply_cfg_shown = v.apply_cfg = false;
  v.change_cfg = true;
  v.options = v.power_control = false;
  v.download_all = v.lca_mode = true;
  v.go1 = true;
  return v;
}

TEST(ConsoleFlowTest, WhatTheControlsShow) {
  struct Case {
    const char* script;
    std::function<View()> expected;
  };
  const std::vector<Case> cases = {
      {"", [] { return View{}; }},
      {"pf!", [] { return View{}; }},
      {"pf",
       [] {
         View v = Applied();
         v.area_list = v.apply_area_shown = true;
         v.apply_cfg = false;
         return v;
       }},
      {"pf open area", Applied},
      {"area pf open", Applied},
      // Change PF takes the platform back: no OPEN until it is applied again.
      {"pf open area changepf",
       [] {
         View v = Applied();
         v.apply_pf_shown = v.apply_pf = v.platform_choice = true;
         v.change_pf_shown = v.change_pf = false;
         v.open = v.apply_cfg = false;
         return v;
       }},
      // Applying the platform again empties the image: OPEN it again.
      {"pf open area changepf pf",
       [] {
         View v = Applied();
         v.apply_cfg = false;
         return v;
       }},
      {"pf open area changepf pf open", Applied},
      {"pf open area changepf platform pf open", Applied},
      // A refused OPEN after a good one leaves no image.
      {"pf open area open!",
       [] {
         View v = Applied();
         v.apply_cfg = false;
         return v;
       }},
      {"pf open area open~",
       [] {
         View v = Applied();
         v.apply_cfg = false;
         return v;
       }},
      {"pf open area changearea",
       [] {
         View v = Applied();
         v.area_list = v.apply_area_shown = true;
         v.apply_cfg = false;
         return v;
       }},
      {"pf open area port1 cfg", Configured},
      {"pf open area port1 cfg!", Applied},
      {"pf open area port1 cfg-nolca",
       [] {
         View v = Configured();
         v.lca_mode = false;
         return v;
       }},
      {"pf open area port1 cfg changecfg", Applied},
      // GO follows PORTn while configured.
      {"pf open area port1 cfg -port1",
       [] {
         View v = Configured();
         v.go1 = false;
         return v;
       }},
      {"pf open area cfg port2",
       [] {
         View v = Configured();
         v.go1 = false;
         v.go2 = true;
         return v;
       }},
      // "Select ALL" checks every box, configured or not.
      {"all pf open area cfg",
       [] {
         View v = Configured();
         v.go2 = true;
         return v;
       }},
      {"pf open area port1 cfg go1",
       [] {
         View v = Configured();
         v.go1_caption = "Stop1";
         v.port1 = false;
         return v;
       }},
      // A stop waits for the job's end with GO disabled; Change CFG waits too.
      {"pf open area port1 cfg go1 go1",
       [] {
         View v = Configured();
         v.go1 = false;
         return v;
       }},
      {"pf open area port1 cfg go1 go1 idle1 changecfg",
       [] {
         View v = Configured();
         v.go1 = false;
         return v;
       }},
      {"pf open area port1 cfg go1 end1", Configured},
      // In "Auto. Mode" the position is the jig's after its job.
      {"pf open area port1 cfg auto go1 end1",
       [] {
         View v = Configured();
         v.port1 = false;
         return v;
       }},
      {"auto",
       [] {
         View v;
         v.power_control = false;
         return v;
       }},
      {"pf open area port1 cfg changecfg auto",
       [] {
         View v = Applied();
         v.power_control = false;
         return v;
       }},
  };
  for (const Case& c : cases) {
    Bench b;
    b.Run(c.script);
    EXPECT_EQ(View::Of(b.flow), c.expected()) << "after \"" << c.script << "\"";
  }
}

TEST(ConsoleFlowTest, StartAndStopRequests) {
  struct Case {
    const char* script;
    const char* actions;  // of the requests in the script, in order
  };
  const std::vector<Case> cases = {
      {"pf open area port1 go1", "none"},  // not configured
      {"pf open area cfg go1", "none"},    // PORT1 unchecked
      {"pf open area port1 cfg go1 go1", "start stop"},
      {"pf open area port1 cfg go1 idle1 go1", "start none"},  // the result is on its way
      {"pf open area port1 cfg go1 go1 idle1 go1 auto st1 lca in1", "start stop none none none"},
      {"pf open area port1 cfg go1 go1 end1 go1", "start stop start"},
      // The jig only ever starts an idle slot; an input runs the toggle.
      {"pf open area all cfg auto st1 st1 st2", "start none start"},
      {"pf open area all cfg auto st0 st9", "none none"},
      {"pf open area all cfg lca in1 in1 out1 out1", "start stop none none"},
      {"pf open area all cfg lca in1 out1 out1", "start stop none"},
      {"pf open area all cfg lca in1 idle1 out1", "start none"},  // out: only a job that runs
      {"pf open area all cfg lca out1 in1", "none start"},
      // Each is decided under the mode and pause of the moment it is handled:
      // a jig start read before "Man. Mode" or the pause box starts nothing,
      // nor does an input read before the mode left "LCA Mode".
      {"pf open area all cfg st1 in1", "none none"},
      {"pf open area all cfg auto pause st1 resume st1", "none start"},
      {"pf open area all cfg auto man st1 lca st2 in3", "none none start"},
      {"pf open area all cfg lca auto in1", "none"},
      // No start once the image is gone, whoever asks.
      {"pf open area all changepf pf cfg go1 auto st1 lca in1", "none none none"},
  };
  for (const Case& c : cases) {
    Bench b;
    b.Run(c.script);
    std::string got;
    for (const std::string& a : b.actions) got += (got.empty() ? "" : " ") + a;
    EXPECT_EQ(got, c.actions) << "after \"" << c.script << "\"";
  }
}

TEST(ConsoleFlowTest, DownloadAllStartsCheckedIdleSlots) {
  Bench b;
  b.Run("pf open area port1 port2 port3 port5 cfg go2 idle2");
  // Slot 2 still shows its job; slot 3's worker is busy from before.
  EXPECT_EQ(b.flow.DownloadAll(Bit(3)), Bit(1) | Bit(5));
  EXPECT_TRUE(b.flow.running(1));
  EXPECT_FALSE(b.flow.running(3));
  EXPECT_EQ(b.flow.DownloadAll(Bit(3)), 0);
}

TEST(ConsoleFlowTest, PowerCountsKeepApart) {
  // Three slots in use, two started: no power-on sequence; then the two
  // workers that wait for a power cycle get it on the second request.
  Bench b;
  b.Run("power pf open area port1 port2 port3 cfg");
  ASSERT_TRUE(b.flow.power_control());
  b.Run("go1");
  EXPECT_FALSE(b.flow.CountPowerOnToggle());
  b.Run("go2");
  EXPECT_FALSE(b.flow.CountPowerOnToggle());
  EXPECT_FALSE(b.flow.CountPowerRequest(2));
  EXPECT_TRUE(b.flow.CountPowerRequest(2));
  EXPECT_EQ(b.flow.power_request_count(), 0u);
  EXPECT_EQ(b.flow.power_on_count(), 2u);
  // PORT3 unchecked: two slots in use, already counted. The next toggle
  // meets the target rather than counting past it; the one after that
  // counts from 1 again.
  b.Run("-port3 go1");
  EXPECT_TRUE(b.flow.CountPowerOnToggle());
  EXPECT_EQ(b.flow.power_on_count(), 0u);
  b.Run("go2");
  EXPECT_FALSE(b.flow.CountPowerOnToggle());
  EXPECT_EQ(b.flow.power_on_count(), 1u);
  // Without "Power Control" nothing counts; a request that no worker waits
  // for does nothing and leaves no count behind.
  Bench off;
  EXPECT_FALSE(off.flow.CountPowerOnToggle());
  EXPECT_EQ(off.flow.power_on_count(), 0u);
  EXPECT_FALSE(off.flow.CountPowerRequest(0));
  EXPECT_EQ(off.flow.power_request_count(), 0u);
}

TEST(ConsoleFlowTest, JobEndTellsTheStationHardwareByMode) {
  struct Case {
    const char* mode;
    JobEnd end;
    bool lamp, jig, passed;
  };
  const std::vector<Case> cases = {
      {"lca", JobEnd::kSucceeded, true, false, true}, {"lca", JobEnd::kCancelled, true, false, false},
      {"auto", JobEnd::kFailed, false, true, false},  {"auto", JobEnd::kSucceeded, false, true, true},
      {"man", JobEnd::kSucceeded, false, false, true},
  };
  for (const Case& c : cases) {
    Bench b;
    b.Run(std::string("pf open area port1 cfg ") + c.mode + " go1");
    const ConsoleFlow::EndReport r = b.flow.JobEnded(1, c.end);
    EXPECT_EQ(r.pulse_lamp, c.lamp) << c.mode;
    EXPECT_EQ(r.report_to_jig, c.jig) << c.mode;
    EXPECT_EQ(r.passed, c.passed) << c.mode;
  }
}

// --- random sessions ---

// One random session: an operator who clicks only what is enabled, jobs
// that end (or are stopped) at random, results that arrive late, a jig and
// digital inputs that ask for any position, workers that wait for a power
// cycle. The settings record changes as the core changes it.
class Session {
 public:
  explicit Session(std::uint64_t seed) : rng_(seed) {}

  // Runs `steps` actions; false at the first broken rule (see failure()).
  bool Run(int steps) {
    for (int i = 0; i < steps && failure_.empty(); ++i) Step();
    return failure_.empty();
  }
  const std::string& failure() const { return failure_; }
  std::string Log() const {
    std::string text;
    for (const std::string& a : log_) text += a + " ";
    return text;
  }
  int starts() const { return starts_; }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  Mask Busy() const {
    Mask m = 0;
    for (int n = 1; n <= kSlots; ++n) {
      if (busy_[n - 1]) m = static_cast<Mask>(m | Bit(n));
    }
    return m;
  }

  bool InFlight(int n) const {
    for (const auto& r : in_flight_) {
      if (r.first == n) return true;
    }
    return false;
  }

  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  bool ImageReallyReady() const { return settings_.FirmwareReady() && platform_ok_ && area_applied_; }

  void Started(int n, const char* by) {
    ++starts_;
    const std::string where = std::string(by) + " start of slot " + std::to_string(n);
    if (!flow_.configured()) Fail(where + " while not configured");
    if (!box_[n - 1]) Fail(where + " with PORT" + std::to_string(n) + " unchecked");
    if (busy_[n - 1]) Fail(where + " over a busy worker");
    if (!ImageReallyReady()) Fail(where + " without an image ready for the applied platform and area");
    busy_[n - 1] = true;
    stop_asked_[n - 1] = false;
    CountToggle();
  }

  void Stopped(int n, const char* by, bool may_stop) {
    const std::string where = std::string(by) + " stop of slot " + std::to_string(n);
    if (!may_stop) Fail(where + ": only a start was asked for");
    if (!busy_[n - 1]) Fail(where + " whose worker is idle");
    stop_asked_[n - 1] = true;
    CountToggle();
  }

  void Take(int n, SlotAction a, const char* by, bool may_stop) {
    if (a == SlotAction::kStart) Started(n, by);
    if (a == SlotAction::kStop) Stopped(n, by, may_stop);
  }

  void CountToggle() {
    flow_.CountPowerOnToggle();
    const int in_use = flow_.slots_in_use();
    if (flow_.power_control() && in_use > 0 && flow_.power_on_count() >= static_cast<std::uint32_t>(in_use)) {
      Fail("the power-on count passed the slots in use without its sequence");
    }
  }

  void Step() {
    // Configuration clicks, slot clicks, modes and options, the machines.
    // Within the configuration, a step forward is four times as likely as
    // one back.
    struct Choice {
      std::string name;
      std::function<void()> act;
      int weight;
    };
    std::array<std::vector<Choice>, 4> kinds;
    int kind = 0;
    int weight = 4;
    auto offer = [&](bool enabled, std::string name, std::function<void()> act) {
      if (enabled) kinds[static_cast<std::size_t>(kind)].push_back({std::move(name), std::move(act), weight});
    };
    auto offer_back = [&](bool enabled, std::string name, std::function<void()> act) {
      weight = 1;
      offer(enabled, std::move(name), std::move(act));
      weight = 4;
    };
    offer(flow_.platform_choice_enabled(), "platform", [this] {
      // The model table sets the chosen model's reserved regions.
      const std::array<MemRegion, 2> a{{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}};
      const std::array<MemRegion, 1> b{{{0x4000, 0x4FFF}}};
      if (Pick(2) == 0) {
        settings_.reserved.Set(a);
      } else {
        settings_.reserved.Set(b);
      }
      flow_.SelectPlatform();
    });
    offer(flow_.apply_pf_enabled(), "pf", [this] {
      const bool ok = Pick(5) != 0;
      ++settings_.platform_generation;
      settings_.ForgetFirmware();
      platform_ok_ = ok;
      log_.back() += ok ? "" : "!";
      flow_.ApplyPf(ok);
    });
    offer_back(flow_.change_pf_enabled(), "changepf", [this] {
      platform_ok_ = false;
      flow_.ChangePf();
    });
    offer(flow_.open_enabled(), "open", [this] {
      const int how = Pick(4);
      if (how <= 1) {
        settings_.image_generation = settings_.platform_generation;
        settings_.image_reserved = settings_.reserved;
        settings_.firmware_image.region_count = 1;
        flow_.Open(settings_.FirmwareReady() ? OpenOutcome::kLoaded : OpenOutcome::kFailed);
      } else {
        // A refused file leaves a part of itself; a cancelled dialog drops
        // the image all the same.
        settings_.ForgetFirmware();
        log_.back() += how == 2 ? "!" : "~";
        flow_.Open(how == 2 ? OpenOutcome::kFailed : OpenOutcome::kCancelled);
      }
    });
    offer(flow_.area_buttons_enabled() && flow_.apply_area_shown(), "area", [this] {
      area_applied_ = true;
      flow_.ApplyArea();
    });
    offer_back(flow_.area_buttons_enabled() && flow_.change_area_shown(), "changearea", [this] {
      area_applied_ = false;
      flow_.ChangeArea();
    });
    offer(flow_.apply_cfg_enabled(), "cfg", [this] {
      // Cancelled at the erase question. The workers' own refusal of an
      // image that is not ready is left out: the flow keeps the rule alone.
      const bool answered = Pick(6) != 0;
      log_.back() += answered ? "" : "!";
      flow_.ApplyCfg(answered, Pick(2) == 0);
    });
    offer_back(flow_.change_cfg_enabled(), "changecfg", [this] { flow_.ChangeCfg(Busy() != 0); });
    kind = 1;
    for (int n = 1; n <= kSlots; ++n) {
      offer(flow_.port_box_enabled(n), (box_[n - 1] ? "-port" : "port") + std::to_string(n), [this, n] {
        box_[n - 1] = !box_[n - 1];
        flow_.PortCheck(n, box_[n - 1]);
      });
      offer(flow_.go_enabled(n), "go" + std::to_string(n),
            [this, n] { Take(n, flow_.Go(n, busy_[n - 1]), "GO", true); });
    }
    offer(true, "all", [this] {
      box_.fill(true);
      flow_.SelectAll();
    });
    offer(flow_.download_all_enabled(), "downloadall", [this] {
      const Mask started = flow_.DownloadAll(Busy());
      for (int n = 1; n <= kSlots; ++n) {
        if ((started & Bit(n)) != 0) Started(n, "Download All");
      }
    });
    kind = 2;
    offer(true, "auto", [this] { flow_.SetWorkMode(kAutoMode); });
    offer(true, "man", [this] { flow_.SetWorkMode(kManMode); });
    offer(flow_.lca_mode_enabled(), "lca", [this] { flow_.SetWorkMode(kLcaMode); });
    offer(flow_.power_control_enabled(), "power", [this] { flow_.TogglePowerControl(); });

    kind = 3;
    offer(true, "st", [this] {
      const int k = Pick(kSlots + 2);  // 0 and 9 are acknowledged and ignored
      log_.back() += std::to_string(k);
      const bool busy = k >= 1 && k <= kSlots && busy_[k - 1];
      const SlotAction a = flow_.JigStart(k, busy, false);
      if (a != SlotAction::kNone && flow_.work_mode() != kAutoMode) Fail("the jig started a slot outside Auto. Mode");
      if (a != SlotAction::kNone && (k < 1 || k > kSlots)) Fail("the jig started position " + std::to_string(k));
      if (a != SlotAction::kNone) Take(k, a, "jig", false);
    });
    offer(true, "inputs", [this] {
      const Mask falling = static_cast<Mask>(Pick(256));
      const Mask rising = static_cast<Mask>(Pick(256) & ~falling);
      log_.back() += "(+" + std::to_string(rising) + " -" + std::to_string(falling) + ")";
      const ConsoleFlow::EdgeActions a = flow_.InputEdges(rising, falling, Busy());
      if ((a.start | a.stop) != 0 && flow_.work_mode() != kLcaMode) Fail("an input acted outside LCA Mode");
      for (int n = 1; n <= kSlots; ++n) {
        if ((a.start & Bit(n)) != 0) {
          if ((rising & Bit(n)) == 0) Fail("an input started slot " + std::to_string(n) + " without a rising edge");
          Started(n, "input");
        }
        if ((a.stop & Bit(n)) != 0) Stopped(n, "input", ((falling | rising) & Bit(n)) != 0);
      }
    });
    for (int n = 1; n <= kSlots; ++n) {
      if (!busy_[n - 1]) continue;
      offer(true, "finish" + std::to_string(n), [this, n] {
        busy_[n - 1] = false;
        const JobEnd end = stop_asked_[n - 1] ? JobEnd::kCancelled
                                               : (Pick(2) == 0 ? JobEnd::kSucceeded : JobEnd::kFailed);
        stop_asked_[n - 1] = false;
        in_flight_.emplace_back(n, end);
      });
    }
    offer(!in_flight_.empty(), "deliver", [this] {
      // Each slot's results in order; the slots' among each other in any.
      const int n = in_flight_[static_cast<std::size_t>(Pick(static_cast<int>(in_flight_.size())))].first;
      for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
        if (it->first != n) continue;
        log_.back() += std::to_string(n);
        flow_.JobEnded(n, it->second);
        in_flight_.erase(it);
        break;
      }
    });
    offer(true, "powerwait", [this] {
      // `w` workers wait for a power cycle; each sends one request and the
      // last one's must act, whatever the GO count stands at.
      const int w = 1 + Pick(3);
      log_.back() += std::to_string(w);
      for (int i = 1; i <= w; ++i) {
        const bool acts = flow_.CountPowerRequest(static_cast<std::uint32_t>(w));
        if (acts != (i == w)) Fail("power request " + std::to_string(i) + " of " + std::to_string(w) +
                                   (acts ? " acted" : " did not act"));
      }
    });

    // Weighted towards the configuration, so that most sessions reach jobs.
    static constexpr std::array<int, 4> kWeights = {40, 25, 10, 25};
    int total = 0;
    for (std::size_t k = 0; k < kinds.size(); ++k) total += kinds[k].empty() ? 0 : kWeights[k];
    int roll = Pick(total);
    std::size_t k = 0;
    for (;; ++k) {
      if (kinds[k].empty()) continue;
      if (roll < kWeights[k]) break;
      roll -= kWeights[k];
    }
    int weights = 0;
    for (const Choice& c : kinds[k]) weights += c.weight;
    int at = Pick(weights);
    std::size_t i = 0;
    while (at >= kinds[k][i].weight) at -= kinds[k][i++].weight;
    log_.push_back(kinds[k][i].name);
    kinds[k][i].act();
    CheckState();
  }

  void CheckState() {
    for (int n = 1; n <= kSlots; ++n) {
      const std::string slot = " of slot " + std::to_string(n);
      if (flow_.port_used(n) != box_[n - 1]) Fail("the port-used flag" + slot + " differs from its box");
      if (flow_.running(n) && !busy_[n - 1] && !InFlight(n)) Fail("a running slot with no job" + slot);
    }
    if (flow_.apply_cfg_enabled() && !ImageReallyReady()) Fail("\"Apply CFG\" enabled without an image ready");
    if (flow_.configured() && !ImageReallyReady()) Fail("configured without an image ready");
  }

  std::mt19937_64 rng_;
  ConsoleFlow flow_;
  DownloadSettings settings_;
  bool platform_ok_ = false;
  bool area_applied_ = false;
  std::array<bool, kSlots> box_{};
  std::array<bool, kSlots> busy_{};
  std::array<bool, kSlots> stop_asked_{};
  std::vector<std::pair<int, JobEnd>> in_flight_;
  std::vector<std::string> log_;
  std::string failure_;
  int starts_ = 0;
};

TEST(ConsoleFlowTest, RandomSessionsKeepTheRules) {
  // TORVANE_FLOW_SEED=<seed> replays a failed session first.
  const char* fixed = std::getenv("TORVANE_FLOW_SEED");
  const std::uint64_t base = fixed != nullptr ? std::strtoull(fixed, nullptr, 0) : std::random_device{}();
  constexpr int kSessions = 4000;
  constexpr int kSteps = 200;
  std::cout << "random sessions from seed " << base << "\n";
  RecordProperty("seed", std::to_string(base));
  int sessions_with_starts = 0;
  for (int i = 0; i < kSessions; ++i) {
    const std::uint64_t seed = base + static_cast<std::uint64_t>(i);
    Session s(seed);
    if (!s.Run(kSteps)) {
      FAIL() << "session " << i + 1 << " of " << kSessions << " (TORVANE_FLOW_SEED=" << seed
             << " replays it): " << s.failure() << "\nactions: " << s.Log();
    }
    if (s.starts() > 0) ++sessions_with_starts;
  }
  std::cout << sessions_with_starts << " of " << kSessions << " sessions started jobs\n";
  // Sessions that never started a job would prove little.
  EXPECT_GT(sessions_with_starts, kSessions / 2);
}

}  // namespace
}  // namespace torvane
