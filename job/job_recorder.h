#pragma once
// The record of one job, for tracing a handset's firmware long after the
// slot's port log has been overwritten, and the interface the worker hands it
// to. The worker fills the record on its own thread; a recorder only queues
// it: Submit must not block on storage, and storage that is down must never
// fail or slow the job.

#include <cstdint>
#include <optional>
#include <string>

namespace torvane {

// The NVM reset after a download, as the record shows it.
enum class NvmOutcome : std::uint8_t {
  kNotRun,   // no Power Control, or the download failed
  kOk,
  kFailed,
  kStopped,  // the job was stopped during the NVM phase
};

const char* NvmOutcomeName(NvmOutcome outcome);

// What a job's result says about the line: only jobs that met a handset
// count towards a yield.
enum class JobOutcome : std::uint8_t {
  kPassed,
  kFailed,     // a handset was there (its boot ROM answered) and the job failed
  kNoHandset,  // the port was missing or nothing answered the ping
  kCancelled,  // stopped by the operator
};

// "passed", "failed", "no handset", "cancelled".
const char* JobOutcomeName(JobOutcome outcome);
// The outcome of a job that ended with `result`; `handset_answered` when the
// boot ROM answered its ping.
JobOutcome OutcomeOf(std::uint32_t result, bool handset_answered);

struct JobRecord {
  // A unique key that survives a spool and a retry; the recorder gives one
  // to a record that comes without.
  std::string uuid;
  std::string station;
  std::uint32_t slot = 0;  // 1-based, as the operator counts
  std::uint32_t com_number = 0;
  std::string device;  // the device the link opened, or the one the port map names
  std::string platform;
  std::string model;
  bool verify = false;
  bool different_only = false;
  bool erase_unused = false;
  bool power_control = false;
  // Whether programming was followed by reading the flash back and
  // comparing it with the image ("Verify after download"; --no-verify-after
  // turns it off). Unset when not known: records of versions that did not
  // keep it, and a record whose maker did not say. A `verify` job programs
  // nothing, so there it says nothing.
  std::optional<bool> verify_after;
  std::uint32_t baud = 0;
  std::string image_path;
  std::uint64_t image_size = 0;  // data bytes of the image as loaded
  std::uint32_t image_crc = 0;   // the loaders' CRC-32 over the image's regions in order
  // SHA-256 of the image file's bytes, lower-case hex; empty when not hashed.
  std::string image_sha256;
  // The line recipe the station worked under: empty name and digest, no
  // version, when none was in force. The digest is the recipe file's SHA-256.
  std::string recipe_name;
  std::optional<std::int64_t> recipe_version;
  std::string recipe_digest;
  // UTC, milliseconds since 1970.
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;
  std::uint32_t result_code = 0;
  std::string result_name;
  JobOutcome outcome = JobOutcome::kPassed;
  // Where the job ended ("connect", "programming", "read-back", "NVM", ...)
  // and, for a failure, why in the log's words; both empty for a success.
  std::string phase;
  std::string cause;
  std::uint64_t bytes_sent = 0;
  std::string boot_rom_version;  // "V2.1", empty when not reached
  std::string loader_version;
  bool have_rom_id = false;
  std::uint32_t rom_id = 0;
  bool have_id_register = false;
  std::uint32_t id_register = 0;
  std::string flash_chips;
  NvmOutcome nvm_reset = NvmOutcome::kNotRun;
};

class JobRecorder {
 public:
  virtual ~JobRecorder() = default;
  // Takes the record for storage and returns at once; called on worker
  // threads, several at a time.
  virtual void Submit(JobRecord record) = 0;
};

// The optional records configuration in the program directory, read by
// every front end:
//   [Records]
//   Store=postgresql://line@db.example/records
//   Station=line-1-st-3
inline constexpr const char* kRecordsConfigFile = "torvane-records.ini";

struct RecordsConfig {
  std::string store;    // empty: not set
  std::string station;  // empty: not set
};

RecordsConfig ReadRecordsConfig(const std::string& program_dir);

}  // namespace torvane
