// The workers' way onto the window's thread while a worker's message box is
// open: the box runs its own event loop, in which the window goes on taking
// the other workers' lines, and the worker that raised the box waits for
// the operator's answer, not for whatever the window happened to finish.

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_prompt.h"
#include "console_core/posted_console_sink.h"

using torvane::console::ConsolePrompt;
using torvane::console::PostedConsoleSink;

namespace {

// Long enough never to be reached on a healthy run; it only keeps a broken
// sink from hanging the test program.
constexpr int kBoundMs = 5000;

class Recorder : public torvane::QuietConsoleSink {
 public:
  void SendLogLine(torvane::JobRef job, std::string_view text) override {
    lines.push_back(std::to_string(job.slot_index) + ":" + std::string(text));
  }
  std::vector<std::string> lines;  // window's thread only
};

// A message box or question that stays open while `while_open` runs inside
// it, as a modal box keeps the window's events going until it is answered.
class OpenBoxPrompt : public ConsolePrompt {
 public:
  void Message(const QString&) override { while_open(); }
  bool OkCancel(const QString&) override {
    while_open();
    return true;
  }
  bool YesNo(const QString&, bool) override { return true; }
  QString ChooseFlashFile(const QString&) override { return {}; }

  std::function<void()> while_open;
};

// Posted calls as the Qt window makes them: queued to the event loop.
void PostToEventLoop(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

class QtConsoleSinkTest : public QObject {
  Q_OBJECT

 private slots:
  void lineIsTakenWhileAnotherWorkersBoxIsOpen() {
    Recorder handler;
    PostedConsoleSink sink(handler, PostToEventLoop);
    OpenBoxPrompt prompt;
    prompt.SetSink(&sink);

    std::atomic<bool> box_worker_back{false};
    std::atomic<bool> line_worker_back{false};
    bool line_back_while_open = false;
    bool box_worker_back_while_open = true;
    std::thread line_worker;
    prompt.while_open = [&] {
      line_worker = std::thread([&] {
        sink.SendLogLine(torvane::JobRef{1, 1}, "Opened COM6 at 115200 baud\n");
        line_worker_back = true;
      });
      line_back_while_open = QTest::qWaitFor([&] { return line_worker_back.load(); }, kBoundMs);
      // Room for a worker woken by someone else's line to come back early.
      QTest::qWait(50);
      box_worker_back_while_open = box_worker_back.load();
    };
    std::thread box_worker([&] {
      prompt.ShowMessage("Can't Open Log File");
      box_worker_back = true;
    });

    const bool box_worker_came_back = QTest::qWaitFor([&] { return box_worker_back.load(); }, kBoundMs);
    box_worker.join();
    if (line_worker.joinable()) line_worker.join();
    QVERIFY(box_worker_came_back);
    QVERIFY2(line_back_while_open, "a sent line waited for another worker's message box");
    QVERIFY2(!box_worker_back_while_open, "the worker went on before its message box was answered");
    QCOMPARE(handler.lines, std::vector<std::string>{"1:Opened COM6 at 115200 baud\n"});
  }

  void closingWhileAQuestionIsOpenAnswersCancel() {
    Recorder handler;
    PostedConsoleSink sink(handler, PostToEventLoop);
    OpenBoxPrompt prompt;
    prompt.SetSink(&sink);

    std::atomic<bool> worker_back{false};
    bool back_while_open = false;
    prompt.while_open = [&] {
      // The window closes (its exit releases every waiting worker) while
      // the question is still up; the operator then presses OK.
      sink.Close();
      back_while_open = QTest::qWaitFor([&] { return worker_back.load(); }, kBoundMs);
    };
    bool answer = true;
    std::thread worker([&] {
      answer = prompt.AskOkCancel("question");
      worker_back = true;
    });
    const bool came_back = QTest::qWaitFor([&] { return worker_back.load(); }, kBoundMs);
    worker.join();
    QVERIFY(came_back);
    QVERIFY(back_while_open);
    QVERIFY(!answer);
  }
};

QTEST_GUILESS_MAIN(QtConsoleSinkTest)
#include "qt_console_sink_test.moc"
