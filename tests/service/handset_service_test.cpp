// The NVM full reset of one slot against a handset the test plays on the far
// end of a pseudo-terminal: what it writes to the worker's log, the cause a
// failure leaves for the job, and how soon a stop request ends it.

#include "service/handset_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial_device.h"
#include "tests/support/loader_test_host.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// A stop ends the reset well within this; without the stop its waits run to
// 17.5 s (five unanswered commands) or the whole finish wait.
constexpr auto kStopEndsWithin = 5s;

// The worker as the reset sees it; the download link is not used.
class Worker : public test::RecordingLoaderHost {
 public:
  Worker() : RecordingLoaderHost([](const std::string&) { return std::unique_ptr<SerialDevice>(); }) {}
  // The job's failure cause as it stood when each failure was posted.
  void PostFailure(ResultCode code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace_back(code, facts.failure_cause);
  }
  std::vector<std::pair<ResultCode, std::string>> failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<ResultCode, std::string>> failures_;
};

// The handset's firmware side: answers the n-th "NVMFullReset" with the n-th
// of `answers`, and every later one with silence.
class Handset {
 public:
  Handset(test::PtyPair& pty, std::vector<std::string> answers)
      : pty_(pty), answers_(std::move(answers)), thread_([this] { Run(); }) {}
  ~Handset() {
    done_.store(true);
    thread_.join();
  }

  bool Heard(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_.find(text) != std::string::npos;
  }
  int Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void Run() {
    std::size_t searched = 0;
    while (!done_.load()) {
      const std::string bytes = pty_.Read(256, 20ms);
      std::lock_guard<std::mutex> lock(mutex_);
      heard_ += bytes;
      for (std::size_t at; (at = heard_.find(kNvmFullResetCommand, searched)) != std::string::npos;) {
        searched = at + kNvmFullResetCommand.size();
        if (static_cast<std::size_t>(commands_) < answers_.size()) {
          pty_.Write("\xFC" + answers_[static_cast<std::size_t>(commands_)] + "\n\x16");
        }
        ++commands_;
      }
    }
  }

  test::PtyPair& pty_;
  const std::vector<std::string> answers_;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::string heard_;
  int commands_ = 0;
  std::thread thread_;
};

// Each test names its own COM number: the numbers an open service port
// holds are process-wide.
class HandsetServiceTest : public ::testing::Test {
 protected:
  void Use(std::uint32_t com) {
    ASSERT_TRUE(pty.ok());
    dir.WritePortMap({{com, pty.slave_path()}});
    ServicePortSettings port;
    port.com_number = com;
    service.SetPort(port, dir.dir());
  }

  test::TempDir dir;
  test::PtyPair pty;
  Worker worker;
  HandsetService service;
};

TEST_F(HandsetServiceTest, ConfirmedResetLogsItsStepsAndIsDone) {
  Use(41);
  service.SetFinishWait(100ms);
  Handset handset(pty, {"NVMFullRest:BUSY", std::string(kNvmFullResetConfirmation)});
  EXPECT_TRUE(service.NvmFullResetAfterDownload(worker));
  const std::string log = worker.Log();
  EXPECT_EQ(log.rfind("NVM: opening service port COM41 at 38400 baud\n", 0), 0u) << log;
  EXPECT_NE(log.find("NVM: handset confirmed the reset (try 2 of 5)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("NVM: full reset done\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  EXPECT_TRUE(worker.facts.failure_cause.empty());
}

// Four answers that are not the confirmation, then none: every try says
// what went wrong, and the job's failure cause is the last try's.
TEST_F(HandsetServiceTest, FailingReadBackLogsEachTryAndBecomesTheFailureCause) {
  Use(42);
  Handset handset(pty, std::vector<std::string>(4, "NVMFullRest:BUSY"));
  EXPECT_FALSE(service.NvmFullResetAfterDownload(worker));
  EXPECT_EQ(handset.Commands(), kNvmFullResetAttempts);
  const std::string log = worker.Log();
  EXPECT_NE(log.find("NVM: answer \"NVMFullRest:BUSY\" is not \"NVMFullRest:DONE\" (try 4 of 5)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("NVM: Read-back: Timeout on Read operation on COM42 (try 5 of 5)\n"), std::string::npos)
      << log;
  const std::string& cause = worker.facts.failure_cause;
  EXPECT_NE(cause.find("Read-back: Timeout on Read operation on COM42"), std::string::npos) << cause;
  EXPECT_NE(log.find("NVM: full reset FAILED: " + cause + "\n"), std::string::npos) << log;
  EXPECT_TRUE(worker.failures().empty()) << "the worker reports the failed reset itself";
  EXPECT_FALSE(service.connected());
}

// The failure 50 goes out with the port's reason already in the job's
// failure cause.
TEST_F(HandsetServiceTest, ServicePortThatDoesNotOpenIsTheCauseOfTheFailureItPosts) {
  Use(43);
  const std::unique_ptr<SerialDevice> holder = OpenSerialDevice(pty.slave_path());
  ASSERT_TRUE(holder);
  EXPECT_FALSE(service.NvmFullResetAfterDownload(worker));
  const std::string cause = "service port COM43 did not open: " + pty.slave_path() + ": in use by another program";
  EXPECT_EQ(worker.failures(), (std::vector<std::pair<ResultCode, std::string>>{{ERR_SERVICE_PORT_OPEN, cause}}));
  EXPECT_EQ(worker.facts.failure_cause, cause);
  EXPECT_NE(worker.Log().find("NVM: full reset FAILED: " + cause + "\n"), std::string::npos) << worker.Log();
}

TEST_F(HandsetServiceTest, StopEndsTheResetPromptlyAsNotDone) {
  struct Case {
    const char* what;
    std::uint32_t com;
    std::vector<std::string> answers;
    // When the test asks to stop.
    bool (*reached)(const Handset&, const Worker&);
  };
  const Case cases[] = {
      {"in the trace mode entry", 44, {}, [](const Handset& h, const Worker&) { return h.Heard("AT*TRACE"); }},
      // The second command waits for an answer that never comes.
      {"waiting for an answer", 45, {"NVMFullRest:BUSY"}, [](const Handset& h, const Worker&) {
         return h.Commands() >= 2;
       }},
      {"in the finish wait", 46, {std::string(kNvmFullResetConfirmation)}, [](const Handset&, const Worker& w) {
         return w.Logged("NVM: letting the handset finish");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir scratch;
    test::PtyPair line;
    ASSERT_TRUE(line.ok());
    scratch.WritePortMap({{c.com, line.slave_path()}});
    ServicePortSettings port;
    port.com_number = c.com;
    HandsetService reset;
    reset.SetPort(port, scratch.dir());
    reset.SetFinishWait(30s);
    Worker host;
    Handset handset(line, c.answers);

    std::future<bool> done = std::async(std::launch::async, [&] { return reset.NvmFullResetAfterDownload(host); });
    ASSERT_TRUE(test::WaitUntil([&] { return c.reached(handset, host); }));
    host.abort.store(true);
    EXPECT_EQ(done.wait_for(kStopEndsWithin), std::future_status::ready)
        << "still running " << kStopEndsWithin.count() << " s after the stop";
    EXPECT_FALSE(done.get());
    const std::string log = host.Log();
    EXPECT_NE(log.find("NVM: full reset stopped\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
    EXPECT_EQ(log.find("full reset done"), std::string::npos) << log;
    EXPECT_TRUE(host.facts.failure_cause.empty()) << host.facts.failure_cause;
    EXPECT_FALSE(reset.connected());
    EXPECT_TRUE(OpenSerialDevice(line.slave_path())) << "the service port is still held";
  }
}

}  // namespace
}  // namespace torvane
