#include "job/torvane_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "job/job_recorder.h"
#include "job/job_step.h"
#include "job/nvm_reset.h"
#include "job/port_log.h"
#include "job/supply_relays.h"
#include "job/worker_shared_state.h"
#include "loader/download_settings.h"
#include "platform/memory_serial_device.h"
#include "platform/sync_event.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_console_sink.h"
#include "tests/support/recording_operator_prompt.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Msg = test::Report;
constexpr std::uint32_t kNvmPhaseWaiting = static_cast<std::uint32_t>(NvmPhase::kWaitingForOthers);
constexpr std::uint32_t kNvmPhaseResetRunning = static_cast<std::uint32_t>(NvmPhase::kResetRunning);
constexpr std::uint32_t kNvmPhaseSettling = static_cast<std::uint32_t>(NvmPhase::kSettling);
using Posted = std::vector<std::pair<Msg, std::uint32_t>>;
constexpr auto kJobTimeout = std::chrono::seconds(10);

// Stands in for the loader's job step: runs a per-test script and records
// the modes it was called with.
class ScriptedJobStep : public JobStep {
 public:
  using Script = std::function<ResultCode(WorkerContext&, JobMode mode)>;
  void Set(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  ResultCode RunJobStep(WorkerContext& worker, DownloadSettings&, JobMode mode) override {
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      modes_.push_back(static_cast<std::uint32_t>(mode));
      script = script_;
    }
    return script ? script(worker, mode) : SUCCESS;
  }
  std::vector<std::uint32_t> modes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
  }

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::uint32_t> modes_;
};

class RecordingNvmReset : public NvmReset {
 public:
  explicit RecordingNvmReset(bool result) : result_(result) {}
  bool NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings&) override {
    calls_.fetch_add(1);
    worker.PostNvmPhase(NvmPhase::kResetRunning);
    return result_;
  }
  int calls() const { return calls_.load(); }

 private:
  bool result_;
  std::atomic<int> calls_{0};
};

class RecordingRelays : public SupplyRelays {
 public:
  bool SwitchSupplyRelays(std::uint32_t slot_number, const WorkerSharedState& shared) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(slot_number);
    own_busy_.push_back(shared.Busy(slot_number - 1));
    return reachable;
  }
  std::string problem() const override { return reachable ? "" : "cannot open the printer port /dev/parport0"; }
  std::atomic<bool> reachable{true};
  std::vector<std::uint32_t> slots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_;
  }
  // The calling slot's busy mark as the routine saw it, call by call.
  std::vector<std::uint32_t> own_busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_busy_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> own_busy_;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps what the workers submit.
class RecordingRecorder : public JobRecorder {
 public:
  void Submit(JobRecord record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  std::vector<JobRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<JobRecord> records_;
};

class WorkerTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kComA = 5;
  static constexpr std::uint32_t kComB = 6;
  static constexpr std::uint32_t kComMissing = 9;

  void SetUp() override {
    ASSERT_TRUE(pty_a_.ok());
    ASSERT_TRUE(pty_b_.ok());
    ASSERT_FALSE(dir_.dir().empty());
    dir_.WritePortMap({{kComA, pty_a_.slave_path()},
                       {kComB, pty_b_.slave_path()},
                       {kComMissing, dir_.dir() + "no-such-device"}});
    settings_.program_dir = dir_.dir();
    settings_.log_enabled = true;
    // Plays the console's part of the power hand-shake.
    sink_.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
  }

  std::unique_ptr<CTorvaneThread> MakeWorker(std::uint32_t com, std::uint32_t slot,
                                             NvmReset* nvm = nullptr, SupplyRelays* relays = nullptr) {
    WorkerServices services;
    services.shared = &shared_;
    services.settings = &settings_;
    services.job_step = &step_;
    services.nvm_reset = nvm;
    services.relays = relays;
    services.prompt = &prompt_;
    auto worker = std::make_unique<CTorvaneThread>(services);
    worker->SetPort(com, slot);
    worker->SetBaudRate(460800);
    worker->SetConsoleWindow(&sink_);
    worker->SetPowerSettleTime(std::chrono::milliseconds(0));
    EXPECT_TRUE(worker->CreateThread());
    return worker;
  }

  // Starts one job and waits for its end.
  void RunJob(CTorvaneThread& worker) {
    const std::uint32_t done = worker.jobs_finished();
    worker.Start();
    ASSERT_TRUE(worker.WaitForJobsFinished(done + 1, kJobTimeout));
    EXPECT_EQ(worker.GetState(), CTorvaneThread::kStateIdle);
  }

  // Reports (kind, wParam) of the worker of `slot`, without power requests.
  Posted PostedFor(std::uint32_t slot) const {
    Posted out;
    for (const auto& e : sink_.posted()) {
      if (e.slot_index == slot && e.message != Msg::kPowerRequest) out.emplace_back(e.message, e.wparam);
    }
    return out;
  }

  // The log file without its last line, after checking that the elapsed-time
  // line ends it.
  std::string LogBody(std::uint32_t com, const std::string& dir = {}) const {
    const std::string text = ReadWhole((dir.empty() ? dir_.dir() : dir) + "TorvaneCOM" +
                                       std::to_string(com) + ".txt");
    static const std::regex kEnd("Elapsed Time = [0-5][0-9] : [0-5][0-9]\r\n$");
    std::smatch tail;
    EXPECT_TRUE(std::regex_search(text, tail, kEnd)) << text;
    if (tail.empty()) return text;
    return text.substr(0, static_cast<std::size_t>(tail.position(0)));
  }

  test::PtyPair pty_a_;
  test::PtyPair pty_b_;
  test::TempDir dir_;
  WorkerSharedState shared_;
  DownloadSettings settings_;
  test::RecordingConsoleSink sink_;
  test::RecordingOperatorPrompt prompt_;
  ScriptedJobStep step_;
};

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

TEST_F(WorkerTest, EveryJobHandsOneRecordWithItsResultAndWhatTheLoaderLearnt) {
  settings_.platform.platform_name = "Tessel";
  settings_.model_name = "M1";
  settings_.firmware_path = "/images/fw.s3";
  settings_.firmware_bytes = 4096;
  settings_.firmware_crc = 0x1234abcd;
  settings_.verify_mode = true;
  struct Case {
    const char* name;
    std::uint32_t com;
    ResultCode connect;
    ResultCode write;
    ResultCode recorded;
    bool reaches_loader;
  } cases[] = {
      {"success", kComB, SUCCESS, SUCCESS, SUCCESS, true},
      {"write fails", kComB, SUCCESS, ERR_CRC, ERR_CRC, true},
      {"stopped", kComB, SUCCESS, ERR_ABORT, ERR_ABORT, true},
      {"port missing", kComMissing, SUCCESS, SUCCESS, ERR_COM, false},
  };
  for (const Case& c : cases) {
    RecordingRecorder recorder;
    step_.Set([&c](WorkerContext& w, JobMode mode) {
      if (mode == JobMode::kConnect) {
        // A job's facts start empty: nothing of the previous job leaks in.
        EXPECT_EQ(w.facts.boot_rom_version, 0u) << c.name;
        w.facts.have_boot_info = true;
        w.facts.boot_rom_version = 0x0201;
        w.facts.rom_mask_id = 0x41424344;
        w.facts.loader_version = 0x0305;
        w.facts.flash_chips = "0x01/0x227e@0x00000000";
        return c.connect;
      }
      w.AddBytesSent(1000);
      return c.write;
    });
    auto worker = MakeWorker(c.com, 1);
    worker->SetRecorder(&recorder, "line-3");
    RunJob(*worker);
    RunJob(*worker);  // the second job's bytes must not include the first's
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u) << c.name;
    const JobRecord& r = records.back();
    EXPECT_EQ(r.station, "line-3");
    EXPECT_EQ(r.slot, 2u);
    EXPECT_EQ(r.com_number, c.com);
    EXPECT_EQ(r.result_code, c.recorded) << c.name;
    EXPECT_EQ(r.result_name, ResultCodeSymbol(c.recorded)) << c.name;
    EXPECT_EQ(r.platform, "Tessel");
    EXPECT_EQ(r.model, "M1");
    EXPECT_TRUE(r.verify);
    EXPECT_EQ(r.baud, 460800u);
    EXPECT_EQ(r.image_path, "/images/fw.s3");
    EXPECT_EQ(r.image_size, 4096u);
    EXPECT_EQ(r.image_crc, 0x1234abcdu);
    EXPECT_LE(r.started_ms, r.ended_ms);
    EXPECT_EQ(r.bytes_sent, c.reaches_loader ? 1000u : 0u) << c.name;
    EXPECT_EQ(r.boot_rom_version, c.reaches_loader ? "V2.1" : "") << c.name;
    EXPECT_EQ(r.loader_version, c.reaches_loader ? "V3.5" : "") << c.name;
    EXPECT_EQ(r.have_rom_id, c.reaches_loader) << c.name;
    EXPECT_EQ(r.flash_chips, c.reaches_loader ? "0x01/0x227e@0x00000000" : "") << c.name;
    EXPECT_EQ(r.nvm_reset, NvmOutcome::kNotRun) << c.name;
    EXPECT_NE(r.device.find(c.com == kComMissing ? "no-such-device" : "pts"), std::string::npos) << r.device;
    EXPECT_NE(records.front().started_ms, 0) << c.name;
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

// Slot B holds its write step until released, so slot A reaches its NVM phase
// while B is still busy.
class NvmPhaseTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    sink_.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message != Msg::kPowerRequest) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_at_power_request_.push_back(shared_.AnySlotBusy());
      }
      shared_.SetPowerDone();
    });
  }
  void HoldSlotB() {
    step_.Set([this](WorkerContext& w, JobMode mode) {
      if (w.com_number() == kComB && mode == JobMode::kWrite) release_b_.Wait();
      return SUCCESS;
    });
  }
  SyncEvent release_b_{SyncEvent::Reset::kManual};
  std::mutex mutex_;
  std::vector<bool> busy_at_power_request_;
};

TEST_F(NvmPhaseTest, NoPowerRequestBeforeBothSlotsLeftTheBusyState) {
  HoldSlotB();
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1, &nvm);
  a->SetPowerControl(true);
  b->SetPowerControl(true);
  b->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));  // B is in its write step
  a->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
  EXPECT_EQ(sink_.Count(Msg::kPowerRequest), 0u) << "B is still busy";
  EXPECT_EQ(shared_.Busy(1), 1u);
  release_b_.Set();
  ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
  ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));

  // Each request found every slot out of the busy state when it was posted.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(busy_at_power_request_, (std::vector<bool>{false, false})) << "one request per waiting slot";
  }
  for (const auto& e : sink_.posted()) {
    if (e.message == Msg::kPowerRequest) {
      EXPECT_EQ(e.wparam, kPowerCommandCycle);
      EXPECT_EQ(e.lparam, kPowerCycleDelayMs);
    }
  }
  EXPECT_EQ(nvm.calls(), 2);
  const Posted expected{{Msg::kProgress, 0},
                        {Msg::kNvmPhase, kNvmPhaseWaiting},
                        {Msg::kNvmPhase, kNvmPhaseSettling},
                        {Msg::kNvmPhase, kNvmPhaseResetRunning},
                        {Msg::kJobSucceeded, 0}};
  EXPECT_EQ(PostedFor(0), expected);
  EXPECT_EQ(PostedFor(1), expected);
}

TEST_F(NvmPhaseTest, StopRequestEndsTheWaitForOtherSlots) {
  HoldSlotB();
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1, &nvm);
  a->SetPowerControl(true);
  RecordingRecorder recorder;
  a->SetRecorder(&recorder, "s");
  b->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));
  a->Start();
  ASSERT_TRUE(sink_.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
  a->RequestStop();
  ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kStopped);
  EXPECT_EQ(recorder.records()[0].result_code, ERR_ABORT);
  EXPECT_EQ(PostedFor(0),
            (Posted{{Msg::kProgress, 0}, {Msg::kNvmPhase, kNvmPhaseWaiting}, {Msg::kJobStopped, 0}}));
  EXPECT_EQ(nvm.calls(), 0);
  release_b_.Set();
  ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
}

TEST_F(NvmPhaseTest, FinishedOldJigSlotDoesNotHoldTheNvmPhase) {
  RecordingNvmReset nvm(true);
  auto a = MakeWorker(kComA, 0, &nvm);
  auto b = MakeWorker(kComB, 1);
  b->SetOldJig(true);
  RunJob(*b);
  a->SetPowerControl(true);
  RunJob(*a);
  EXPECT_EQ(PostedFor(0).back(), (std::pair<Msg, std::uint32_t>{Msg::kJobSucceeded, 0}));
  EXPECT_EQ(nvm.calls(), 1);
}

// A slot whose ping has had no answer (an empty position of a loop) holds
// no other slot's power cycle; from its handset's first answer on it does.
TEST_F(NvmPhaseTest, OnlyASlotThatMetItsHandsetHoldsThePowerCycle) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "B's handset answered" : "B still pings");
    test::RecordingConsoleSink sink;
    sink.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
    SyncEvent b_connecting{SyncEvent::Reset::kManual};
    SyncEvent release_b{SyncEvent::Reset::kManual};
    step_.Set([&](WorkerContext& w, JobMode mode) {
      if (w.com_number() != kComB || mode != JobMode::kConnect) return SUCCESS;
      if (answered) {
        // As the boot loader does: the fact, then its log line.
        w.facts.handset_answered = true;
        w.PortLogOnly("\nGot MOBILE_PING_ACK\n");
      }
      b_connecting.Set();
      release_b.Wait();
      return answered ? SUCCESS : ERR_TIMEOUT;
    });
    RecordingNvmReset nvm(true);
    auto a = MakeWorker(kComA, 0, &nvm);
    auto b = MakeWorker(kComB, 1, &nvm);
    a->SetConsoleWindow(&sink);
    b->SetConsoleWindow(&sink);
    a->SetPowerControl(true);
    // Released on every way out, or B's worker could never be joined.
    struct Release {
      SyncEvent& event;
      ~Release() { event.Set(); }
    } release_on_exit{release_b};
    b->Start();
    ASSERT_TRUE(b_connecting.WaitFor(kJobTimeout));
    a->Start();
    if (answered) {
      ASSERT_TRUE(sink.WaitFor(Msg::kNvmPhase, 0, 1, kJobTimeout));
      EXPECT_EQ(sink.Count(Msg::kPowerRequest), 0u) << "B talks to its handset";
      release_b.Set();
    }
    // Without an answer from B's handset A ends while B still pings.
    ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
    EXPECT_EQ(sink.Count(Msg::kJobSucceeded, 0), 1u);
    EXPECT_EQ(nvm.calls(), 1);
    release_b.Set();
    ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
    EXPECT_FALSE(shared_.AnySlotBusy());
  }
}

TEST_F(NvmPhaseTest, FailedOrMissingNvmResetIsReportedAsErrNvmFullReset) {
  RecordingNvmReset failing(false);
  for (NvmReset* nvm : {static_cast<NvmReset*>(&failing), static_cast<NvmReset*>(nullptr)}) {
    test::RecordingConsoleSink sink;
    sink.SetPostHook([this](const test::RecordingConsoleSink::Entry& e) {
      if (e.message == Msg::kPowerRequest) shared_.SetPowerDone();
    });
    auto worker = MakeWorker(kComA, 0, nvm);
    RecordingRecorder recorder;
    worker->SetRecorder(&recorder, "s");
    worker->SetConsoleWindow(&sink);
    worker->SetPowerControl(true);
    RunJob(*worker);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kFailed);
    EXPECT_EQ(recorder.records()[0].result_code, ERR_NVMFULLRESET);
    EXPECT_TRUE(recorder.records()[0].power_control);
    const auto posted = sink.posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().message, Msg::kJobFailed);
    EXPECT_EQ(posted.back().wparam, ERR_NVMFULLRESET);
    EXPECT_EQ(sink.Count(Msg::kJobSucceeded), 0u);
  }
  EXPECT_EQ(failing.calls(), 1);
}

// Neither wait of the NVM phase is endless: a power cycle that never comes
// (a front end that lost the request) and other slots that never finish end
// the job with ERR_NVMFULLRESET and say which wait it was.
TEST_F(NvmPhaseTest, AWaitThatComesToItsLimitFailsTheJobWithItsCause) {
  struct Case {
    const char* what;
    bool hold_b;
    const char* cause;
  } cases[] = {
      {"no power cycle", false, "no power cycle within 100 ms of the request"},
      {"another slot never done", true, "other slots still downloading after 0 s (WAIT FOR OTHER D/L!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingConsoleSink sink;  // answers no power request
    RecordingNvmReset nvm(true);
    SyncEvent release{SyncEvent::Reset::kManual};
    step_.Set([&](WorkerContext& w, JobMode mode) {
      if (w.com_number() == kComB && mode == JobMode::kWrite) release.Wait();
      return SUCCESS;
    });
    auto a = MakeWorker(kComA, 0, &nvm);
    auto b = MakeWorker(kComB, 1, &nvm);
    RecordingRecorder recorder;
    a->SetRecorder(&recorder, "s");
    a->SetConsoleWindow(&sink);
    b->SetConsoleWindow(&sink);
    a->SetPowerControl(true);
    a->SetNvmWaitLimits(std::chrono::milliseconds(c.hold_b ? 100 : 60000), std::chrono::milliseconds(100));
    if (c.hold_b) {
      b->Start();
      ASSERT_TRUE(sink.WaitFor(Msg::kProgress, 1, 1, kJobTimeout));
    }
    a->Start();
    ASSERT_TRUE(a->WaitForJobsFinished(1, kJobTimeout));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].result_code, ERR_NVMFULLRESET);
    EXPECT_EQ(recorder.records()[0].nvm_reset, NvmOutcome::kFailed);
    EXPECT_EQ(recorder.records()[0].phase, "NVM");
    EXPECT_EQ(recorder.records()[0].cause, c.cause);
    EXPECT_EQ(nvm.calls(), 0);
    // A worker that left before its request is no longer counted as waiting:
    // the others' requests would wait for it for ever.
    if (c.hold_b) {
      EXPECT_EQ(shared_.waiting_count(), 0u);
    }
    release.Set();
    if (c.hold_b) {
      ASSERT_TRUE(b->WaitForJobsFinished(1, kJobTimeout));
    }
  }
}

}  // namespace
}  // namespace torvane
