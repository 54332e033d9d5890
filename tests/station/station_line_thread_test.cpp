// The station-line thread: posting order, poll steps dropped while one is
// pending, and Stop. Requests hold on events instead of sleeping, so every
// case is decided by the order of events, not by how fast the machine is.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync_event.h"
#include "station/station_line_thread.h"

namespace torvane {
namespace {

// Long enough never to be reached on a healthy run; it only keeps a broken
// thread from hanging the test program.
constexpr std::chrono::milliseconds kBound{10000};
constexpr std::chrono::milliseconds kTickPeriod{5};

// What the requests did, in the order they did it.
class Trace {
 public:
  void Add(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
  }
  std::vector<int> Steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> steps_;
};

// A request that announces it has started and then holds the thread until
// it is released. Each case declares it before the thread, which may still
// be inside the request when a failed check leaves the case.
struct Hold {
  SyncEvent started{SyncEvent::Reset::kManual};
  SyncEvent release{SyncEvent::Reset::kManual};

  std::function<void()> Request(Trace& trace, int step) {
    return [this, &trace, step] {
      started.Set();
      release.WaitFor(kBound);
      trace.Add(step);
    };
  }
};

// The headless station's use: periodic ticks between the requests; at the
// end the queued reports still go out.
TEST(StationLineThread, PeriodicTicksAndFinish) {
  Trace trace;
  Hold hold;
  SyncEvent third_tick(SyncEvent::Reset::kManual);
  StationLineThread line;
  std::atomic<int> ticks{0};
  line.StartTicks(kTickPeriod, [&ticks, &third_tick] {
    if (++ticks == 3) third_tick.Set();
  });
  ASSERT_TRUE(third_tick.WaitFor(kBound));
  // While a request holds the thread no tick runs, and the ticks missed
  // meanwhile are not made up: at most one runs after it. The pauses let
  // ten periods fall due, which a thread that ticked beside the request or
  // caught up afterwards would show.
  line.Post(hold.Request(trace, 1));
  ASSERT_TRUE(hold.started.WaitFor(kBound));
  const int before = ticks.load();
  std::this_thread::sleep_for(10 * kTickPeriod);
  EXPECT_EQ(ticks.load(), before);
  line.Post([&trace] { trace.Add(2); });
  hold.release.Set();
  line.StopTicks();
  const int after = ticks.load();
  EXPECT_LE(after, before + 1);
  std::this_thread::sleep_for(10 * kTickPeriod);
  EXPECT_EQ(ticks.load(), after);
  line.Post([&trace] { trace.Add(3); });
  line.Finish();
  EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 2, 3}));
  line.Post([&trace] { trace.Add(4); });  // after Finish: ignored
  EXPECT_EQ(trace.Steps(), (std::vector<int>{1, 2, 3}));
}

TEST(StationLineThread, RequestsRunInPostingOrder) {
  Trace trace;
  Hold hold;
  StationLineThread line;
  // Everything is queued while the first request holds the thread, so the
  // order comes from the queue and not from the poster being slow.
  line.Post(hold.Request(trace, 0));
  ASSERT_TRUE(hold.started.WaitFor(kBound));
  for (int step = 1; step <= 20; ++step) {
    if (step == 7) {
      ASSERT_TRUE(line.PostTick([&trace, step] { trace.Add(step); }));
    } else {
      line.Post([&trace, step] { trace.Add(step); });
    }
  }
  EXPECT_FALSE(line.Idle());
  hold.release.Set();
  line.WaitIdle();
  EXPECT_TRUE(line.Idle());

  std::vector<int> expected;
  for (int step = 0; step <= 20; ++step) expected.push_back(step);
  EXPECT_EQ(trace.Steps(), expected);
}

// A poll step that finds the previous one still pending is dropped;
// ordinary requests are never dropped.
TEST(StationLineThread, TickDroppedWhilePreviousPending) {
  struct Case {
    const char* name;
    bool tick_running;  // else the previous tick is queued behind a request
    std::vector<int> expected;
  };
  for (const Case& c : {Case{"previous tick running", true, {1, 3, 4}},
                        Case{"previous tick queued behind a request", false, {1, 2, 3, 4}}}) {
    SCOPED_TRACE(c.name);
    Trace trace;
    Hold hold;
    StationLineThread line;
    if (c.tick_running) {
      ASSERT_TRUE(line.PostTick(hold.Request(trace, 1)));
    } else {
      line.Post(hold.Request(trace, 1));
      ASSERT_TRUE(line.PostTick([&trace] { trace.Add(2); }));
    }
    ASSERT_TRUE(hold.started.WaitFor(kBound));

    EXPECT_FALSE(line.PostTick([&trace] { trace.Add(99); }));
    line.Post([&trace] { trace.Add(3); });
    hold.release.Set();
    line.WaitIdle();

    // Once the pending step has finished, the next one is taken again.
    EXPECT_TRUE(line.PostTick([&trace] { trace.Add(4); }));
    line.WaitIdle();
    EXPECT_EQ(trace.Steps(), c.expected);
  }
}

TEST(StationLineThread, StopFinishesRunningRequestAndDropsQueued) {
  Trace trace;
  Hold hold;
  SyncEvent dropped(SyncEvent::Reset::kManual);
  StationLineThread line;
  line.Post(hold.Request(trace, 1));
  ASSERT_TRUE(hold.started.WaitFor(kBound));
  {
    // The queued requests share this token; it goes, and says so, when
    // Stop has let go of all of them.
    std::shared_ptr<int> token(new int(0), [&dropped](int* value) {
      delete value;
      dropped.Set();
    });
    line.Post([&trace, token] { trace.Add(2); });
    ASSERT_TRUE(line.PostTick([&trace, token] { trace.Add(3); }));
    line.Post([&trace, token] { trace.Add(4); });
  }

  std::thread stopper([&line] { line.Stop(); });
  const bool queue_dropped = dropped.WaitFor(kBound);
  hold.release.Set();
  stopper.join();

  EXPECT_TRUE(queue_dropped);
  EXPECT_EQ(trace.Steps(), std::vector<int>{1});
  EXPECT_TRUE(line.Idle());
}

TEST(StationLineThread, PostAfterStopIsIgnored) {
  Trace trace;
  StationLineThread line;
  line.Post([&trace] { trace.Add(1); });
  line.WaitIdle();
  line.Stop();
  line.Stop();

  line.Post([&trace] { trace.Add(2); });
  EXPECT_FALSE(line.PostTick([&trace] { trace.Add(3); }));
  EXPECT_TRUE(line.Idle());
  EXPECT_EQ(trace.Steps(), std::vector<int>{1});
}

}  // namespace
}  // namespace torvane
