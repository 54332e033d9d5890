#pragma once
// Loading a station: from program directory, platform, model, image and
// options to workers that wait for their start. The steps are the console's
// configuration in its order: the model table's choice, "Apply PF" (range
// check, region order, platform section, image buffers, loader files),
// "OPEN" (the firmware image) and "Apply CFG" (port, rate, options and
// console for every worker). A front end without an operator calls
// LoadStation for all of it; one with an operator calls the steps as the
// operator takes them.
//
// Threads: everything here runs on the front end's thread while no job runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/firmware_file.h"
#include "image/result_code.h"
#include "job/torvane_thread.h"
#include "job/worker_shared_state.h"
#include "loader/download_settings.h"
#include "platform/program_dir.h"

namespace torvane {

class ConsoleSink;
class DownloadJobStep;
class JobRecorder;
class NvmReset;
class OperatorPrompt;
class SupplyRelays;

// The step of a load that failed.
enum class LoadStep {
  kNone,
  kConfig,
  kModelTable,
  kPlatform,
  kImageBuffers,
  kSetupLoader,
  kFlashLoader,
  kChipTypes,
  kImage
};

// The outcome of a load step: a value, never an exception.
struct LoadResult {
  ResultCode code = SUCCESS;
  LoadStep step = LoadStep::kNone;
  // The station's text for the operator: "FLASH ERROR BAD PLATFORM", ...; for
  // the firmware image the operator text of its code (" ERR_BAD_SREC_ADDR! ").
  std::string operator_text;
  // What failed, in the station's words: the section and definition file, the
  // loader file ("Error: Unable to open file \"...\"", " ... FILE don't
  // exist!!! "), or the image path; after ": " the reason where one is
  // known (the reader's line, "SRE line 12: Checksum mismatch ...", the
  // platforms the file holds, the known models).
  std::string cause;
  // Texts the operator is shown while the load goes on (" FLASH ERROR RANGE
  // CHECK").
  std::vector<std::string> warnings;

  bool ok() const { return code == SUCCESS; }
};

// The console's options that travel to the jobs in the settings record.
struct JobOptions {
  bool verify = false;          // "Verify Mode"
  bool different_only = false;  // "Different Only"
  bool erase_unused = false;    // "User data Area Erase"
  bool log_enabled = true;      // "Save Log"
  bool verify_after = true;     // read the flash back after programming
};

// The operating-system family a worker is given: 0 the oldest Windows
// family (small transfers), 1 the NT family, 2 any other system.
inline constexpr std::uint32_t kOsFamilyOther = 2;

// One slot's port: a COM number, or a device path (with COM number 0).
struct StationPort {
  std::uint32_t com_number = 0;  // COM<n>: the port map, the texts and the port log
  // When set, opened instead of what the port map names, and the port's name
  // in the texts and the port log's file name.
  std::string device;
};

// What "Apply CFG" hands every worker. Slot i uses ports[i].
struct WorkerConfig {
  std::vector<StationPort> ports;  // 1 to kSlotCount
  std::uint32_t baud = CTorvaneThread::kDownloadOpenBaud;  // rate after the hand-over
  bool power_control = false;  // "Power Control": NVM reset after each success
  std::chrono::milliseconds power_settle = CTorvaneThread::kPowerSettleTime;
  bool old_jig = true;
  std::uint32_t os_family = kOsFamilyOther;
  ConsoleSink* console = nullptr;
  NvmReset* nvm_reset = nullptr;      // needed with power_control
  SupplyRelays* relays = nullptr;     // optional
  OperatorPrompt* prompt = nullptr;   // optional
  std::string log_dir;                // where the port logs go; empty: the program directory
  JobRecorder* recorder = nullptr;    // optional: where each job's record goes
  std::string station_name;           // for the records; empty: the host name
  // Stands in for the download in every worker (a test that decides when
  // and how each job ends); null: the loaders' own job step.
  JobStep* job_step = nullptr;
};

struct StationRequest {
  std::string program_dir;  // where the definition files, loaders and port logs live
  std::string platform;     // section of the definition file
  std::string model;        // name for the model table; empty: the platform name
  bool service_mode = false;  // the model table's service-mode reserved regions
  // Where the handset model table is read from, in order, when the program
  // directory has none (each ending with the separator).
  std::vector<std::string> installed_dirs = InstalledDataDirs();
  // Firmware file: S-records, Intel HEX (".hex", ".ihex") or raw binary
  // (with `base`, or ".bin"); see ImageFormatOf.
  std::string image;
  // Accept a firmware file without its end record (S7/S8/S9; Intel HEX's
  // 01): some tools write none.
  bool allow_missing_end_record = false;
  // Where a raw binary image's first byte goes.
  std::optional<std::uint32_t> base;
  // Where the port logs go; empty: the program directory. Overrides
  // workers.log_dir.
  std::string log_dir;
  JobOptions options;
  WorkerConfig workers;
};

// "Apply PF" on a record that names its platform and holds the model's
// reserved regions: with "Verify Mode" stored, checks that the reserved
// regions are disjoint (a failure is a warning, the load goes on); sorts
// them; reads the platform section (a missing program directory or
// definition file is ERR_FILEIO); allocates the three image buffers;
// checks that the loader files open, then reads the setup loader (when the
// platform calls for one) and the flash loader; checks that the model
// family's chip types file opens (ERR_FLASHTYPE). Stops at the first failure.
LoadResult ApplyPlatform(DownloadSettings& settings);

// "OPEN": reads `path` as the firmware image, in the format its name and
// `options` choose (ImageFormatOf), checked against the reserved regions,
// into the buffer ApplyPlatform laid out. An image without data, or
// (unless allowed) without an end record, is refused as ERR_BAD_SREC_FILE;
// a ".bin" without a base, or a base for an Intel HEX file, as
// ERR_BAD_PARAMS before the file is read.
LoadResult OpenImage(DownloadSettings& settings, const std::string& path, const FirmwareFileOptions& options);
// The size and modification time of the file at `path` as one text; ""
// when it cannot be read.
std::string FileStamp(const std::string& path);
// True while the image file at `path` is as "OPEN" found it: what is read
// of it now (its hash) is what the jobs download.
bool ImageFileUnchanged(const DownloadSettings& settings, const std::string& path);

// ReadImageFile, with the reader's reason for a failure in `*why` ("SRE line
// 2: Record shorter than its count"; empty when it said none).
ResultCode ReadImageFileSaying(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                               bool range_check, const FirmwareFileOptions& options, std::string* why);
// The same without a base address.
LoadResult OpenImage(DownloadSettings& settings, const std::string& path, bool allow_missing_end_record = false);

// Data bytes of the firmware image over all its regions.
std::uint64_t ImageDataBytes(const DownloadSettings& settings);
// The loaders' CRC-32 over the firmware image's region bytes in region order.
std::uint32_t ImageDataCrc(const DownloadSettings& settings);

// "Apply CFG" for one worker: slot `slot` of `config`. Refused with
// ERR_WRONG_FILE_LOAD, the worker left as it was, unless the settings'
// firmware image is ready (DownloadSettings::FirmwareReady).
[[nodiscard]] LoadResult PrepareWorker(CTorvaneThread& worker, const WorkerConfig& config, std::uint32_t slot);

// A station: the settings record, what the workers share, and one worker
// per port, each with its own job step and its thread waiting for the start
// event. Destroying it shuts the workers down.
class Station {
 public:
  // An empty station, given its workers by AddWorkers.
  explicit Station(std::unique_ptr<DownloadSettings> settings);
  // With a worker for every port of `config`.
  Station(std::unique_ptr<DownloadSettings> settings, const WorkerConfig& config);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  DownloadSettings& settings() { return *settings_; }
  WorkerSharedState& shared() { return shared_; }
  std::size_t size() const { return workers_.size(); }
  CTorvaneThread& worker(std::size_t slot) { return *workers_[slot]; }
  // The image's data bytes as loaded; erase-unused programming may rewrite
  // the region list later.
  std::uint64_t image_bytes() const { return image_bytes_; }

  // One worker per port of `config`, its thread started. Each is prepared at
  // once when the record holds an image ready to download; otherwise it waits
  // unprepared for PrepareWorker (the console prepares at "Apply CFG"), and a
  // job started before that refuses to run.
  void AddWorkers(const WorkerConfig& config);

  // Asks every worker's job to stop (the operator's Ctrl-C or Stop).
  void RequestStopAll();
  // True when every worker has finished `count` jobs within `timeout`.
  bool WaitForJobsFinished(std::uint32_t count, std::chrono::milliseconds timeout) const;
  // Stops and joins every worker. Not on the thread that takes the workers'
  // sent log lines (see CTorvaneThread::Shutdown).
  void Shutdown();

 private:
  std::unique_ptr<DownloadSettings> settings_;
  WorkerSharedState shared_;
  std::uint64_t image_bytes_ = 0;
  std::vector<std::unique_ptr<DownloadJobStep>> steps_;
  std::vector<std::unique_ptr<CTorvaneThread>> workers_;
};

struct StationLoad {
  LoadResult result;
  std::unique_ptr<Station> station;  // set when result.ok()
};

// The whole configuration: the settings record from the request and the
// model table of the program directory (else the first of the installed
// directories that has one), ApplyPlatform, OpenImage, then the workers.
// ERR_BAD_PARAMS before anything is read: more ports than slots, or none;
// two slots on one device (after the port map and symbolic links).
// ERR_FILEIO when the program directory is missing or the model table
// cannot be found, read or is malformed (the cause names the file, section
// and key); then ERR_BAD_PARAMS for a model that the table does not know.
StationLoad LoadStation(const StationRequest& request);

}  // namespace torvane
