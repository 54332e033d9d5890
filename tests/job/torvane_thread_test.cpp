// The worker's job sequence: the port's open, the steps' results and the
// reports they make, the port log, the relays and ports named by their path.
#include "job/torvane_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "job/port_log.h"
#include "platform/memory_serial_device.h"
#include "tests/job/worker_fixture.h"
#include "tests/support/pty_pair.h"

namespace torvane {
namespace worker_test {
namespace {

TEST_F(WorkerTest, PortThatCannotBeOpenedReportsErrComAndRunsNoStep) {
  auto worker = MakeWorker(kComMissing, 2);
  RunJob(*worker);
  EXPECT_EQ(PostedFor(2), (Posted{{Msg::kJobFailed, ERR_COM}}));
  EXPECT_TRUE(step_.modes().empty());
  // No "Opened" line; the port log names the port and the system's reason.
  const std::string body = LogBody(kComMissing);
  EXPECT_EQ(body.rfind("Cannot open COM9: ", 0), 0u) << body;
  EXPECT_NE(body.find("No such file or directory\r\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("Opened"), std::string::npos) << body;
  EXPECT_TRUE(prompt_.texts().empty());
  EXPECT_EQ(shared_.Busy(2), 0u);
}

// A port whose driver keeps 115200 when asked for the job's rate (a 16550 on
// the 8250 driver): the job is refused before the handset hears a byte.
TEST_F(WorkerTest, ARateThePortCannotMakeRefusesTheJobBeforeItStarts) {
  class TopRateDevice final : public MemorySerialDevice {
   public:
    bool SetLineSettings(const SerialLineSettings& s) override {
      SerialLineSettings kept = s;
      SerialLineSettings now;
      GetLineSettings(&now);
      if (s.baud > 115200) kept.baud = now.baud;
      return MemorySerialDevice::SetLineSettings(kept);
    }
    bool Read(void*, std::size_t, std::size_t* count, bool* failed) override {
      *count = 0;
      *failed = false;
      return true;
    }
    bool Write(const void*, std::size_t, std::size_t* count, bool* failed) override {
      *count = 0;
      *failed = true;
      ADD_FAILURE() << "a byte went out at a rate the port does not make";
      return true;
    }
  };
  auto worker = MakeWorker(kComA, 0);
  worker->link().SetDeviceOpener([](const std::string&) { return std::make_unique<TopRateDevice>(); });
  RunJob(*worker);
  EXPECT_EQ(PostedFor(0), (Posted{{Msg::kJobFailed, ERR_COM}}));
  EXPECT_TRUE(step_.modes().empty());
  const std::string refusal = pty_a_.slave_path() + " cannot run at 460800 (the driver keeps 115200)";
  EXPECT_NE(LogBody(kComA).find(refusal + "\r\n"), std::string::npos) << LogBody(kComA);
  bool cause_shown = false;
  for (const auto& e : sink_.posted()) cause_shown |= e.message == Msg::kJobFailed && e.text == refusal;
  EXPECT_TRUE(cause_shown);
}

TEST_F(WorkerTest, LogFileHoldsTheLinesOfTheLastJobWithCrLf) {
  step_.Set([](WorkerContext& w, JobMode mode) {
    if (mode == JobMode::kConnect) {
      LogF(w, "TalkToBootloader: OK\n");
      LogF(w, "TalkToFlashloader: OK\n");
    } else {
      // Every "\n" goes, wherever it stands; the port log alone gets "?".
      w.WriteLine("Sector 1\nSector 2\n");
      w.PortLogOnly("?");
    }
    return SUCCESS;
  });
  auto worker = MakeWorker(kComA, 0);
  RunJob(*worker);
  EXPECT_EQ(LogBody(kComA),
            "Opened COM5 at 115200 baud\r\n"
            "TalkToBootloader: OK\r\n"
            "TalkToFlashloader: OK\r\n"
            "Sector 1Sector 2\r\n"
            "?\r\n");
  const std::vector<std::string> lines = sink_.log_lines(0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Opened COM5 at 115200 baud\n");
  EXPECT_EQ(lines[3], "Sector 1\nSector 2\n");
  EXPECT_EQ(lines[4].rfind("Elapsed Time = ", 0), 0u);
  EXPECT_EQ(PostedFor(0), (Posted{{Msg::kProgress, 0}, {Msg::kJobSucceeded, 0}}));
  EXPECT_EQ(step_.modes(), (std::vector<std::uint32_t>{3, 0}));

  // A shorter second job replaces the file: nothing of the first is left.
  step_.Set(nullptr);
  RunJob(*worker);
  EXPECT_EQ(LogBody(kComA), "Opened COM5 at 115200 baud\r\n");
}

// A failure's phase is the one the job was in when it failed: the ping
// until a loader upload has begun, the loaders until the write step.
TEST_F(WorkerTest, StepResultsDecideTheReport) {
  struct Case {
    const char* name;
    bool loaders;  // the connect step uploads a loader before its result
    ResultCode connect;
    ResultCode write;
    Posted posted;
    std::vector<std::uint32_t> modes;
    const char* failure_phase;
  } cases[] = {
      {"connect times out", false, ERR_TIMEOUT, SUCCESS, {{Msg::kJobFailed, ERR_TIMEOUT}}, {3}, "connect"},
      {"flash type after the loaders",
       true,
       ERR_FLASHTYPE,
       SUCCESS,
       {{Msg::kProgress, 100}, {Msg::kJobFailed, ERR_FLASHTYPE}},
       {3},
       "loaders"},
      {"write fails", true, SUCCESS, ERR_CRC, {{Msg::kProgress, 100}, {Msg::kProgress, 0}, {Msg::kJobFailed, ERR_CRC}},
       {3, 0}, "programming"},
      {"connect stopped", false, ERR_ABORT, SUCCESS, {{Msg::kJobStopped, 0}}, {3}, ""},
      {"write stopped", false, SUCCESS, ERR_ABORT, {{Msg::kProgress, 0}, {Msg::kJobStopped, 0}}, {3, 0}, ""},
      {"success", false, SUCCESS, SUCCESS, {{Msg::kProgress, 0}, {Msg::kJobSucceeded, 0}}, {3, 0}, ""},
  };
  for (const Case& c : cases) {
    test::RecordingConsoleSink sink;
    ScriptedJobStep step;
    step.Set([&c](WorkerContext& w, JobMode mode) {
      if (mode != JobMode::kConnect) return c.write;
      if (c.loaders) w.PostProgress(100);
      return c.connect;
    });
    WorkerServices services;
    services.shared = &shared_;
    services.settings = &settings_;
    services.job_step = &step;
    CTorvaneThread worker(services);
    worker.SetPort(kComA, 0);
    worker.SetConsoleWindow(&sink);
    ASSERT_TRUE(worker.CreateThread());
    worker.Start();
    ASSERT_TRUE(worker.WaitForJobsFinished(1, kJobTimeout)) << c.name;
    Posted posted;
    std::string failure_phase;
    for (const auto& e : sink.posted()) {
      posted.emplace_back(e.message, e.wparam);
      if (e.message == Msg::kJobFailed) failure_phase = e.phase;
    }
    EXPECT_EQ(posted, c.posted) << c.name;
    EXPECT_EQ(failure_phase, c.failure_phase) << c.name;
    EXPECT_EQ(step.modes(), c.modes) << c.name;
    EXPECT_FALSE(worker.failed()) << c.name << ": flags are cleared after every job";
    EXPECT_FALSE(worker.link().IsOpen()) << c.name;
  }
}

TEST_F(WorkerTest, StopRequestDuringProgrammingEndsTheJobCancelled) {
  step_.Set([](WorkerContext& w, JobMode mode) {
    if (mode != JobMode::kWrite) return SUCCESS;
    LogF(w, "Programming\n");
    // Like a loader wait: keep reading the line until the stop request.
    char byte;
    while (!w.AbortRequested()) w.link().Receive(&byte, 1);
    return ERR_ABORT;
  });
  auto worker = MakeWorker(kComA, 0);
  worker->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kLogLine, 0, 2, kJobTimeout));  // "Opened", "Programming"
  EXPECT_EQ(worker->GetState(), CTorvaneThread::kStateRunning);
  worker->RequestStop();
  ASSERT_TRUE(worker->WaitForJobsFinished(1, kJobTimeout));
  EXPECT_EQ(PostedFor(0), (Posted{{Msg::kProgress, 0}, {Msg::kJobStopped, 0}}));
  EXPECT_EQ(worker->GetState(), CTorvaneThread::kStateIdle);
}

TEST_F(WorkerTest, WithLoggingOffNoFileIsWrittenButEveryLineReachesTheConsole) {
  settings_.log_enabled = false;
  step_.Set([](WorkerContext& w, JobMode mode) {
    if (mode == JobMode::kConnect) LogF(w, "TalkToBootloader: OK\n");
    return SUCCESS;
  });
  auto worker = MakeWorker(kComA, 3);
  RunJob(*worker);
  EXPECT_FALSE(dir_.Exists("TorvaneCOM5.txt"));
  EXPECT_EQ(sink_.log_lines(3),
            (std::vector<std::string>{"Opened COM5 at 115200 baud\n", "TalkToBootloader: OK\n"}));
  EXPECT_EQ(PostedFor(3), (Posted{{Msg::kProgress, 0}, {Msg::kJobSucceeded, 0}}));
}

TEST_F(WorkerTest, LogFileThatCannotBeCreatedPromptsAndTheJobGoesOn) {
  std::filesystem::create_directory(dir_.dir() + "TorvaneCOM5.txt");
  auto worker = MakeWorker(kComA, 0);
  RunJob(*worker);
  EXPECT_EQ(prompt_.texts(), std::vector<std::string>{"Can't Open Log File"});
  EXPECT_EQ(sink_.log_lines(0), std::vector<std::string>{"Opened COM5 at 115200 baud\n"});
  EXPECT_EQ(PostedFor(0), (Posted{{Msg::kProgress, 0}, {Msg::kJobSucceeded, 0}}));
}

// Each line is in the file while the job still runs: a killed or hung
// process keeps what it wrote.
TEST_F(WorkerTest, EachLogLineIsInTheFileWhenWritten) {
  std::string seen_during_job;
  step_.Set([&](WorkerContext& w, JobMode mode) {
    if (mode != JobMode::kConnect) return SUCCESS;
    LogF(w, "TalkToBootloader: OK\n");
    seen_during_job = ReadWhole(dir_.dir() + "TorvaneCOM5.txt");
    return ERR_TIMEOUT;
  });
  auto worker = MakeWorker(kComA, 0);
  RunJob(*worker);
  EXPECT_EQ(seen_during_job, "Opened COM5 at 115200 baud\r\nTalkToBootloader: OK\r\n");
  EXPECT_EQ(LogBody(kComA), "Opened COM5 at 115200 baud\r\nTalkToBootloader: OK\r\n");
}

// A log that another job (here: another open of the same file, as a second
// process would make it) is writing must not be emptied: the second job runs
// without a file and says so, the first job's lines stay.
TEST_F(WorkerTest, LogThatAnotherJobWritesIsLeftAloneAndReportedUnopenable) {
  PortLog running;
  ASSERT_TRUE(running.Create(dir_.dir(), "COM5"));
  running.WriteLine("line of the running job\n");
  auto worker = MakeWorker(kComA, 0);
  RunJob(*worker);
  EXPECT_EQ(prompt_.texts(), std::vector<std::string>{"Can't Open Log File"});
  EXPECT_EQ(dir_.ReadFile("TorvaneCOM5.txt"), "line of the running job\r\n");
  EXPECT_EQ(PostedFor(0), (Posted{{Msg::kProgress, 0}, {Msg::kJobSucceeded, 0}}));
  running.Close();
  // Once the other writer is gone the next job takes the file over.
  RunJob(*worker);
  EXPECT_EQ(LogBody(kComA), "Opened COM5 at 115200 baud\r\n");
}

// The log directory moves the logs only: the port map stays the program
// directory's, so the port still opens.
TEST_F(WorkerTest, LogDirectoryTakesTheLogAndThePortMapStaysInTheProgramDirectory) {
  test::TempDir logs;
  auto worker = MakeWorker(kComA, 0);
  worker->SetLogDir(logs.dir());
  RunJob(*worker);
  EXPECT_EQ(LogBody(kComA, logs.dir()), "Opened COM5 at 115200 baud\r\n");
  EXPECT_FALSE(dir_.Exists("TorvaneCOM5.txt"));
}

// A port named by its device path has no COM number: the path names it in
// the log and the log's file, the loader's texts and the NVM reset's port,
// and the job's reports reach the console by the slot that ran it.
TEST_F(WorkerTest, PortNamedByItsPathIsNamedByThePathAndReportsByItsSlot) {
  class PortOfReset : public NvmReset {
   public:
    bool NvmFullResetAfterDownload(WorkerContext&, const ServicePortSettings& port) override {
      taken = port;
      return true;
    }
    ServicePortSettings taken;
  } nvm;
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string path = pty.slave_path();
  step_.Set([](WorkerContext& w, JobMode mode) {
    if (mode == JobMode::kConnect) LogF(w, "TalkToBootLoader (using %s)", w.port_name().c_str());
    return SUCCESS;
  });
  auto worker = MakeWorker(0, 3, &nvm);
  worker->SetDevicePath(path);
  worker->SetPowerControl(true);
  RunJob(*worker);

  std::string file = "Torvane" + path + ".txt";
  std::replace(file.begin(), file.end(), '/', '_');
  EXPECT_EQ(PortLog::FileName(path), file);
  const std::string log = ReadWhole(dir_.dir() + file);
  EXPECT_EQ(log.rfind("Opened " + path + " at 115200 baud\r\nTalkToBootLoader (using " + path + ")\r\n", 0), 0u)
      << log;
  EXPECT_EQ(nvm.taken.device, path);
  EXPECT_EQ(nvm.taken.com_number, 0u);
  Posted posted;
  for (const auto& e : sink_.posted()) {
    EXPECT_EQ(e.slot_index, 3u) << static_cast<std::uint32_t>(e.message);
    posted.emplace_back(e.message, e.wparam);
  }
  EXPECT_EQ(posted, (Posted{{Msg::kProgress, 0},
                            {Msg::kNvmPhase, kNvmPhaseWaiting},
                            {Msg::kPowerRequest, kPowerCommandCycle},
                            {Msg::kNvmPhase, kNvmPhaseSettling},
                            {Msg::kJobSucceeded, 0}}));
}

TEST_F(WorkerTest, RelayRoutineRunsAtJobStartAndEndWithTheNewJigOnly) {
  RecordingRelays relays;
  auto worker = MakeWorker(kComA, 4, nullptr, &relays);
  RunJob(*worker);
  EXPECT_EQ(relays.slots(), (std::vector<std::uint32_t>{5, 5}));
  // At the start the slot is already marked busy, so the latch byte switches
  // its own relay; at the end the mark is gone.
  EXPECT_EQ(relays.own_busy(), (std::vector<std::uint32_t>{1, 0}));
  worker->SetOldJig(true);
  RunJob(*worker);
  EXPECT_EQ(relays.slots().size(), 2u);
  EXPECT_EQ(shared_.Busy(4), 0u) << "an old-jig job leaves the busy table too";
}

// A latch out of reach leaves the handset without supply, so its job can
// only time out: the log says why, at the job's start and at its end.
TEST_F(WorkerTest, RelaysThatCannotBeSwitchedAreLogged) {
  RecordingRelays relays;
  relays.reachable = false;
  auto worker = MakeWorker(kComA, 0, nullptr, &relays);
  RunJob(*worker);
  const std::string line = "Supply relays not switched: cannot open the printer port /dev/parport0\n";
  const std::vector<std::string> lines = sink_.log_lines(0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(LogBody(kComA), "Supply relays not switched: cannot open the printer port /dev/parport0\r\n"
                            "Opened COM5 at 115200 baud\r\nSupply relays not switched: cannot open the printer port "
                            "/dev/parport0\r\n");
  // Switched, nothing is said.
  relays.reachable = true;
  RunJob(*worker);
  EXPECT_EQ(LogBody(kComA), "Opened COM5 at 115200 baud\r\n");
}

}  // namespace
}  // namespace worker_test
}  // namespace torvane
