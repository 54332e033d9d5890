// The station-line thread: posting order, poll steps dropped while one is
// pending, and Stop. Requests hold on events instead of sleeping, so every
// case is decided by the order of events, not by how fast the machine is.

#include <QTest>


#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "station/station_line_thread.h"
#include "platform/sync_event.h"

using torvane::SyncEvent;
using torvane::StationLineThread;

namespace {

// Long enough never to be reached on a healthy run; it only keeps a broken
// thread from hanging the test program.
constexpr std::chrono::milliseconds kBound{10000};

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

}  // namespace

class StationLineThreadTest : public QObject {
  Q_OBJECT

 private slots:
  // The headless station's use: periodic ticks between the requests; at the
  // end the queued reports still go out.
  void periodicTicksAndFinish() {
    Trace trace;
    Hold hold;
    StationLineThread line;
    std::atomic<int> ticks{0};
    line.StartTicks(std::chrono::milliseconds(5), [&ticks] { ++ticks; });
    QTRY_VERIFY(ticks.load() >= 3);
    // While a request holds the thread no tick runs, and the ticks missed
    // meanwhile are not made up: at most one runs after it.
    line.Post(hold.Request(trace, 1));
    QVERIFY(hold.started.WaitFor(kBound));
    const int before = ticks.load();
    QTest::qWait(50);
    QCOMPARE(ticks.load(), before);
    line.Post([&trace] { trace.Add(2); });
    hold.release.Set();
    line.StopTicks();
    const int after = ticks.load();
    QVERIFY(after <= before + 1);
    QTest::qWait(30);
    QCOMPARE(ticks.load(), after);
    line.Post([&trace] { trace.Add(3); });
    line.Finish();
    QCOMPARE(trace.Steps(), (std::vector<int>{1, 2, 3}));
    line.Post([&trace] { trace.Add(4); });  // after Finish: ignored
    QCOMPARE(trace.Steps(), (std::vector<int>{1, 2, 3}));
  }

  void requestsRunInPostingOrder() {
    Trace trace;
    Hold hold;
    StationLineThread line;
    // Everything is queued while the first request holds the thread, so the
    // order comes from the queue and not from the poster being slow.
    line.Post(hold.Request(trace, 0));
    QVERIFY(hold.started.WaitFor(kBound));
    for (int step = 1; step <= 20; ++step) {
      if (step == 7) {
        QVERIFY(line.PostTick([&trace, step] { trace.Add(step); }));
      } else {
        line.Post([&trace, step] { trace.Add(step); });
      }
    }
    QVERIFY(!line.Idle());
    hold.release.Set();
    line.WaitIdle();
    QVERIFY(line.Idle());

    std::vector<int> expected;
    for (int step = 0; step <= 20; ++step) expected.push_back(step);
    QCOMPARE(trace.Steps(), expected);
  }

  // A poll step that finds the previous one still pending is dropped;
  // ordinary requests are never dropped.
  void tickDroppedWhilePreviousPending_data() {
    QTest::addColumn<bool>("tickRunning");
    QTest::newRow("previous tick running") << true;
    QTest::newRow("previous tick queued behind a request") << false;
  }
  void tickDroppedWhilePreviousPending() {
    QFETCH(bool, tickRunning);
    Trace trace;
    Hold hold;
    StationLineThread line;
    if (tickRunning) {
      QVERIFY(line.PostTick(hold.Request(trace, 1)));
    } else {
      line.Post(hold.Request(trace, 1));
      QVERIFY(line.PostTick([&trace] { trace.Add(2); }));
    }
    QVERIFY(hold.started.WaitFor(kBound));

    QVERIFY(!line.PostTick([&trace] { trace.Add(99); }));
    line.Post([&trace] { trace.Add(3); });
    hold.release.Set();
    line.WaitIdle();

    // Once the pending step has finished, the next one is taken again.
    QVERIFY(line.PostTick([&trace] { trace.Add(4); }));
    line.WaitIdle();

    const std::vector<int> expected =
        tickRunning ? std::vector<int>{1, 3, 4} : std::vector<int>{1, 2, 3, 4};
    QCOMPARE(trace.Steps(), expected);
  }

  void stopFinishesRunningRequestAndDropsQueued() {
    Trace trace;
    Hold hold;
    SyncEvent dropped(SyncEvent::Reset::kManual);
    StationLineThread line;
    line.Post(hold.Request(trace, 1));
    QVERIFY(hold.started.WaitFor(kBound));
    {
      // The queued requests share this token; it goes, and says so, when
      // Stop has let go of all of them.
      std::shared_ptr<int> token(new int(0), [&dropped](int* value) {
        delete value;
        dropped.Set();
      });
      line.Post([&trace, token] { trace.Add(2); });
      QVERIFY(line.PostTick([&trace, token] { trace.Add(3); }));
      line.Post([&trace, token] { trace.Add(4); });
    }

    std::thread stopper([&line] { line.Stop(); });
    const bool queue_dropped = dropped.WaitFor(kBound);
    hold.release.Set();
    stopper.join();

    QVERIFY(queue_dropped);
    QCOMPARE(trace.Steps(), std::vector<int>{1});
    QVERIFY(line.Idle());
  }

  void postAfterStopIsIgnored() {
    Trace trace;
    StationLineThread line;
    line.Post([&trace] { trace.Add(1); });
    line.WaitIdle();
    line.Stop();
    line.Stop();

    line.Post([&trace] { trace.Add(2); });
    QVERIFY(!line.PostTick([&trace] { trace.Add(3); }));
    QVERIFY(line.Idle());
    QCOMPARE(trace.Steps(), std::vector<int>{1});
  }
};

QTEST_GUILESS_MAIN(StationLineThreadTest)
#include "station_line_thread_test.moc"
