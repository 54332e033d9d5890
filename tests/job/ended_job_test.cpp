// A job's record: made from what the worker kept, the settings and the
// loader's facts, then as the worker hands it over job after job.
#include "job/ended_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/download_settings.h"
#include "tests/job/worker_fixture.h"
#include "tests/support/pty_pair.h"

namespace torvane {
namespace worker_test {
namespace {

// Phase and cause are a failure's only; the recipe comes only with one in
// force; versions read as the handset tells them; the slot as the operator
// counts.
TEST(JobRecordOf, FillsEveryFieldFromTheJobTheSettingsAndTheFacts) {
  DownloadSettings settings;
  settings.platform.platform_name = "Tessel";
  settings.model_name = "M1";
  settings.verify_mode = false;
  settings.different_only = true;
  settings.erase_unused = true;
  settings.firmware_path = "/images/fw.s3";
  settings.firmware_bytes = 4096;
  settings.firmware_crc = 0x1234abcd;
  settings.firmware_sha256 = "ab12";
  JobFacts facts;
  facts.handset_answered = true;
  facts.have_boot_info = true;
  facts.boot_rom_version = 0x0201;
  facts.loader_version = 0x030a;
  facts.rom_mask_id = 0x41424344;
  facts.have_id_register = true;
  facts.id_register = 7;
  facts.flash_chips = "0x01/0x227e@0x00000000";
  // slot_index counts from 0 and the record's slot from 1, so 4 becomes 5.
  EndedJob job;
  job.station = "line-3";
  job.slot_index = 4;
  job.com_number = 9;
  job.device = "/dev/ttyUSB2";
  job.baud = 460800;
  job.power_control = true;
  job.verify_after = false;
  // Times are milliseconds since the epoch. ended is 2500 ms after started, so ended_ms is
  // 1700000002500.
  job.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
  job.ended = job.started + std::chrono::milliseconds(2500);
  // The failure pair holds the phase first and then the cause.
  job.failure = {"programming", "no answer to TXDT in 20 s"};
  job.bytes_sent = 3000;
  job.nvm = NvmOutcome::kNotRun;

  // settings has no recipe_name yet, so all three recipe fields stay empty.
  const JobRecord r = JobRecordOf(job, settings, facts);
  EXPECT_EQ(r.station, "line-3");
  EXPECT_EQ(r.slot, 5u);
  EXPECT_EQ(r.com_number, 9u);
  EXPECT_EQ(r.device, "/dev/ttyUSB2");
  EXPECT_EQ(r.platform, "Tessel");
  EXPECT_EQ(r.model, "M1");
  EXPECT_FALSE(r.verify);
  EXPECT_EQ(r.verify_after, false);
  EXPECT_TRUE(r.different_only);
  EXPECT_TRUE(r.erase_unused);
  EXPECT_TRUE(r.power_control);
  EXPECT_EQ(r.baud, 460800u);
  EXPECT_EQ(r.image_path, "/images/fw.s3");
  EXPECT_EQ(r.image_size, 4096u);
  EXPECT_EQ(r.image_crc, 0x1234abcdu);
  EXPECT_EQ(r.image_sha256, "ab12");
  EXPECT_EQ(r.started_ms, 1700000000000);
  EXPECT_EQ(r.ended_ms, 1700000002500);
  EXPECT_EQ(r.bytes_sent, 3000u);
  // A version is a 16-bit value with the major number in the high byte and the minor in the low
  // byte, printed in decimal: 0x0201 reads "V2.1" and 0x030a reads "V3.10".
  EXPECT_EQ(r.boot_rom_version, "V2.1");
  EXPECT_EQ(r.loader_version, "V3.10");
  EXPECT_TRUE(r.have_rom_id);
  EXPECT_EQ(r.rom_id, 0x41424344u);
  EXPECT_TRUE(r.have_id_register);
  EXPECT_EQ(r.id_register, 7u);
  EXPECT_EQ(r.flash_chips, "0x01/0x227e@0x00000000");
  EXPECT_TRUE(r.recipe_name.empty());
  EXPECT_FALSE(r.recipe_version.has_value());
  EXPECT_TRUE(r.recipe_digest.empty());

  const struct {
    ResultCode result;
    bool answered;
    JobOutcome outcome;
    bool keeps_failure;
  } results[] = {
      {SUCCESS, true, JobOutcome::kPassed, false},
      {ERR_ABORT, true, JobOutcome::kCancelled, false},
      {ERR_CRC, true, JobOutcome::kFailed, true},
      {ERR_TIMEOUT, false, JobOutcome::kNoHandset, true},
  };
  // The outcome follows the result and whether the handset answered. SUCCESS passes, ERR_ABORT is
  // cancelled, ERR_CRC with an answer fails, and ERR_TIMEOUT with no answer counts as no handset.
  // Phase and cause are kept only for the last two.
  for (const auto& c : results) {
    SCOPED_TRACE(ResultCodeSymbol(c.result));
    job.result = c.result;
    facts.handset_answered = c.answered;
    const JobRecord rc = JobRecordOf(job, settings, facts);
    EXPECT_EQ(rc.result_code, c.result);
    EXPECT_EQ(rc.result_name, ResultCodeSymbol(c.result));
    EXPECT_EQ(rc.outcome, c.outcome);
    EXPECT_EQ(rc.phase, c.keeps_failure ? "programming" : "");
    EXPECT_EQ(rc.cause, c.keeps_failure ? "no answer to TXDT in 20 s" : "");
  }

  // Nothing reached: no versions; a recipe in force: all three of its fields.
  facts = JobFacts{};
  settings.recipe_name = "line-3-m1";
  settings.recipe_version = 4;
  settings.recipe_digest = "cd34";
  // With empty facts there is no boot info, so the versions come out as empty strings rather than
  // "V0.0", and have_rom_id is false.
  const JobRecord bare = JobRecordOf(job, settings, facts);
  EXPECT_EQ(bare.boot_rom_version, "");
  EXPECT_EQ(bare.loader_version, "");
  EXPECT_FALSE(bare.have_rom_id);
  EXPECT_EQ(bare.recipe_name, "line-3-m1");
  EXPECT_EQ(bare.recipe_version, 4);
  EXPECT_EQ(bare.recipe_digest, "cd34");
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
    // The step stands in for the loader. On connect it fills the facts; on the later call it adds
    // 1000 sent bytes and returns the case's write code.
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
    // With a missing port the step never runs: the record holds ERR_COM, no bytes and no loader
    // facts.
    RunJob(*worker);
    RunJob(*worker);  // the second job's bytes must not include the first's
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u) << c.name;
    const JobRecord& r = records.back();
    EXPECT_EQ(r.station, "line-3");
    // The slot is 2, one more than the 1 given to MakeWorker.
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
    // A missing port's device path contains "no-such-device", and an opened port is a
    // pseudo-terminal whose path contains "pts".
    EXPECT_NE(r.device.find(c.com == kComMissing ? "no-such-device" : "pts"), std::string::npos) << r.device;
    // The first job's record is checked too, so that its start time is set and not left at zero.
    EXPECT_NE(records.front().started_ms, 0) << c.name;
  }
}
}  // namespace
}  // namespace worker_test
}  // namespace torvane
