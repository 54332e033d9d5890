/*
 * Loads what a station needs before any job runs. ApplyPlatform reads the platform definition and
 * the loader files, then checks the chip types file. OpenImage reads the firmware image and
 * records its path, byte count, CRC and file stamp. LoadStation chains the request checks, the
 * model selection, the platform and the image into a Station. Each step returns a LoadResult
 * naming the step, the operator text and a cause, and ReaderTraceCapture turns the readers' trace
 * lines into that cause. Station creates one worker thread per port over one shared state and
 * prepares each worker only when a firmware image is ready.
 */
#include "job/station_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "image/mem_region.h"
#include "image/platform_def.h"
#include "image/size_text.h"
#include "image/srecord_reader.h"
#include "job/download_job_step.h"
#include "image/flash_chip_type.h"
#include "job/model_table.h"
#include "loader/loader_crc.h"
#include "platform/host_name.h"
#include "platform/port_map.h"
#include "platform/profile.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

// Every check returns a default LoadResult for success, and ok() tells it apart from these
// failures.
LoadResult Failure(ResultCode code, LoadStep step, std::string operator_text, std::string cause) {
  LoadResult result;
  result.code = code;
  result.step = step;
  result.operator_text = std::move(operator_text);
  result.cause = std::move(cause);
  return result;
}

// The readers tell why they refused a file only in trace lines. While a
// load step runs, this keeps them for the operator's cause and passes each
// on to the sink installed before (the front end's trace output, if any).
class ReaderTraceCapture : public TraceSink {
 public:
  // Installs itself as the trace sink on construction and puts the previous sink back on
  // destruction. When two captures are alive at once, the inner one forwards each line to the
  // outer one, which records it too.
  ReaderTraceCapture() : previous_(SetTraceSink(this)) {}
  ~ReaderTraceCapture() override { SetTraceSink(previous_); }
  ReaderTraceCapture(const ReaderTraceCapture&) = delete;
  ReaderTraceCapture& operator=(const ReaderTraceCapture&) = delete;

  void Write(std::string_view text) override {
    if (previous_ != nullptr) previous_->Write(text);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }

  // The last line that begins with one of `prefixes` and holds none of
  // `except`, or "".
  std::string Last(std::initializer_list<std::string_view> prefixes,
                   std::initializer_list<std::string_view> except = {}) const {
    // Searches from the newest line backwards, so the reader's last matching line wins over
    // earlier ones.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
      const bool wanted = std::any_of(prefixes.begin(), prefixes.end(),
                                      [&](std::string_view p) { return line->compare(0, p.size(), p) == 0; });
      const bool excluded = std::any_of(except.begin(), except.end(),
                                        [&](std::string_view e) { return line->find(e) != std::string::npos; });
      if (wanted && !excluded) return *line;
    }
    return {};
  }

 private:
  TraceSink* previous_;
  std::vector<std::string> lines_;
};

std::string WithDetail(std::string cause, const std::string& detail) {
  // Cause "x" with detail "y" gives "x: y"; an empty detail leaves the cause as it is.
  return detail.empty() ? cause : cause + ": " + detail;
}

bool CanOpenForReading(const std::string& path) {
  // Opening and closing the file is the whole test; nothing is read from it.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// The setup loader is loaded when the platform does not ignore it and either
// its memory interface needs one or it names one.
bool NeedsSetupLoader(const PlatformDef& def) {
  return !def.setup_loader_ignored && (def.memory_interface_type == 1 || !def.setup_loader_path.empty());
}

struct LoaderFile {
  LoadStep step;
  ResultCode code;
  const char* operator_text;
  // The path and target are references into `settings`, so a LoaderFile is only valid while those
  // settings live.
  const std::string& path;
  ImageBuffer& target;
};

std::uint32_t WindowBytes(const DownloadSettings& settings) {
  std::uint32_t total = 0;
  // Adds up the window sizes of the setup loader, flash loader and firmware buffers; the total is
  // named in the out-of-memory cause.
  for (const ImageBuffer* b : {&settings.setup_loader_image, &settings.flash_loader_image, &settings.firmware_image}) {
    for (std::uint32_t w = 0; w < b->window_count; ++w) total += b->windows[w].size();
  }
  return total;
}

// Both files are checked before either is read, so a missing flash loader is
// named even when the setup loader is the one that would fail to read.
LoadResult ReadLoaders(DownloadSettings& settings) {
  const PlatformDef& def = settings.platform;
  std::vector<LoaderFile> loaders;
  // The setup loader is checked before the flash loader, so when neither file opens, the setup
  // loader is the one named.
  if (NeedsSetupLoader(def)) {
    loaders.push_back({LoadStep::kSetupLoader, ERR_WRONG_FILE_SL, "FLASH ERROR WRONG FILE SETUPLOADER",
                       def.setup_loader_path, settings.setup_loader_image});
  }
  loaders.push_back({LoadStep::kFlashLoader, ERR_WRONG_FILE_FL, "FLASH ERROR WRONG FILE FLASHLODER",
                     def.flash_loader_path, settings.flash_loader_image});
  for (const LoaderFile& l : loaders) {
    if (!CanOpenForReading(l.path)) {
      return Failure(l.code, l.step, l.operator_text, Format("Error: Unable to open file \"%s\"", l.path.c_str()));
    }
  }
  for (const LoaderFile& l : loaders) {
    // Each file gets a fresh capture, so its cause quotes only trace lines written while that file
    // was read.
    ReaderTraceCapture capture;
    if (ReadSRecordFile(settings.reserved.view(), l.target, l.path, false) != SUCCESS) {
      return Failure(l.code, l.step, l.operator_text,
                     WithDetail(Format(" %s FILE don't exist!!! ", l.path.c_str()), capture.Last({"SRE line"})));
    }
  }
  return {};
}

// The chip types file is read only when a handset has named its chips;
// missing, every handset would be contacted only to fail identification.
LoadResult CheckChipTypesFile(const DownloadSettings& settings) {
  // The file name depends on the model family and is looked for in the program directory.
  const std::string path = settings.program_dir + FlashTypesFileName(settings.model_family);
  if (CanOpenForReading(path)) return {};
  return Failure(ERR_FLASHTYPE, LoadStep::kChipTypes, ResultOperatorText(ERR_FLASHTYPE, 0),
                 Format("cannot read the flash chip types file %s", path.c_str()));
}

LoadResult CheckProgramDir(const std::string& program_dir) {
  std::error_code error;
  // An empty program directory skips the check. An is_directory call that sets `error` counts as
  // no directory.
  if (!program_dir.empty() && !std::filesystem::is_directory(program_dir, error)) {
    return Failure(ERR_FILEIO, LoadStep::kPlatform, ResultOperatorText(ERR_FILEIO, 0),
                   Format("program directory %s does not exist", program_dir.c_str()));
  }
  return {};
}

// A definition file that cannot be read is a file problem, not a bad
// platform: the operator is told which directory or file is missing.
LoadResult CheckDefinitionFile(const DownloadSettings& settings) {
  if (LoadResult dir = CheckProgramDir(settings.program_dir); !dir.ok()) return dir;
  if (!CanOpenForReading(settings.definition_file_path)) {
    return Failure(ERR_FILEIO, LoadStep::kPlatform, ResultOperatorText(ERR_FILEIO, 0),
                   Format("cannot read the platform definition file %s", settings.definition_file_path.c_str()));
  }
  return {};
}

// Why the platform section was refused: a name the file does not hold gets
// the names it does hold; a broken section the reader's last line about it.
std::string PlatformDetail(const DownloadSettings& settings, const ReaderTraceCapture& capture) {
  // The definition file is loaded again only to list its sections, and only after the platform
  // reader refused it.
  const std::vector<std::string> names = ProfileFile::Load(settings.definition_file_path).SectionNames();
  if (std::find(names.begin(), names.end(), settings.platform.platform_name) == names.end()) {
    return "no such platform; the platforms are " + JoinNames(names);
  }
  return capture.Last({"Platform:"});
}

LoadResult ReadPlatformAndLoaders(DownloadSettings& settings) {
  if (LoadResult file = CheckDefinitionFile(settings); !file.ok()) return file;
  ReaderTraceCapture capture;
  if (!ReadPlatformDef(settings.platform_source(), settings.platform, settings.images())) {
    const std::string cause =
        Format("[%s] %s", settings.platform.platform_name.c_str(), settings.definition_file_path.c_str());
    return Failure(ERR_BAD_PLATFORM, LoadStep::kPlatform, "FLASH ERROR BAD PLATFORM",
                   WithDetail(cause, PlatformDetail(settings, capture)));
  }
  // Buffers are allocated only after the platform was read, and the loaders are read only after
  // both succeed.
  if (!AllocateImageBuffers(settings.images())) {
    return Failure(ERR_NOMEM, LoadStep::kImageBuffers, "FLASH ERROR NOMEM",
                   SizeText(WindowBytes(settings)) + " of window memory");
  }
  return ReadLoaders(settings);
}

}  // namespace

LoadResult ApplyPlatform(DownloadSettings& settings) {
  std::vector<std::string> warnings;
  ReservedRegions& reserved = settings.reserved;
  // The overlap check runs only in verify mode with reserved regions. Overlap adds a warning but
  // does not stop the load.
  if (reserved.count > 0 && settings.verify_mode &&
      CheckRegionsDisjoint(reserved.list.data(), reserved.count) != SUCCESS) {
    warnings.push_back(" FLASH ERROR RANGE CHECK");
  }
  // The regions are sorted whether or not the overlap check passed.
  SortRegions(reserved.list.data(), reserved.count);
  // The buffers are laid out anew: whatever image was opened is gone.
  ++settings.platform_generation;
  settings.ForgetFirmware();
  LoadResult result = ReadPlatformAndLoaders(settings);
  // The chip types file is checked only after the platform and loaders loaded.
  if (result.ok()) result = CheckChipTypesFile(settings);
  // The warnings are attached to a success and a failure alike, replacing any the result carried.
  result.warnings = std::move(warnings);
  return result;
}

// The image reader's own words for why it stopped.
std::string ImageReadDetail(const ReaderTraceCapture& capture, ResultCode rc) {
  // A line holding ": IGNORING:" is never chosen, even when it starts with one of the prefixes.
  std::string detail = capture.Last(
      {"SRE line", "HEX line", "BIN offset", "Attempt to write to reserved region", "No data"}, {": IGNORING:"});
  // An ERR_FILEIO with no matching trace line still gets a cause.
  if (detail.empty() && rc == ERR_FILEIO) detail = "cannot be read";
  return detail;
}

ResultCode ReadImageFileSaying(std::span<const MemRegion> reserved, ImageBuffer& target, const std::string& path,
                               bool range_check, const FirmwareFileOptions& options, std::string* why) {
  ReaderTraceCapture capture;
  const ResultCode rc = ReadImageFile(reserved, target, path, range_check, options);
  // `why` is written only on failure; on success the caller's string is left as it was.
  if (rc != SUCCESS) *why = ImageReadDetail(capture, rc);
  return rc;
}

LoadResult OpenImage(DownloadSettings& settings, const std::string& path, const FirmwareFileOptions& options) {
  // A refused option set also forgets any earlier image, even though this file was never read.
  if (const std::string problem = FirmwareOptionsProblem(path, options); !problem.empty()) {
    settings.ForgetFirmware();
    return Failure(ERR_BAD_PARAMS, LoadStep::kImage, ResultOperatorText(ERR_BAD_PARAMS, 0),
                   WithDetail(path, problem));
  }
  // The stamp is taken before the read and compared again once the read is done.
  const std::string stamp = FileStamp(path);
  ReaderTraceCapture capture;
  const ResultCode rc = ReadFirmwareFile(settings.reserved.view(), settings.firmware_image, path, options);
  if (rc != SUCCESS) {
    // The buffer holds what was read before the error: never a job's image.
    settings.ForgetFirmware();
    return Failure(rc, LoadStep::kImage, ResultOperatorText(rc, 0), WithDetail(path, ImageReadDetail(capture, rc)));
  }
  // Records the platform generation and the reserved regions the image was read under.
  settings.image_generation = settings.platform_generation;
  settings.image_reserved = settings.reserved;
  // The records name the file wherever they are read later.
  std::error_code absolute_error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, absolute_error);
  // If the absolute path cannot be formed, the path is kept as given. Otherwise it is normalised:
  // "a/../img.s19" read from "/work" becomes "/work/img.s19".
  settings.firmware_path = absolute_error ? path : absolute.lexically_normal().string();
  settings.firmware_bytes = ImageDataBytes(settings);
  settings.firmware_crc = ImageDataCrc(settings);
  // A file that changed while it was read is not one image.
  settings.firmware_file_stamp = stamp == FileStamp(path) ? stamp : std::string();
  return {};
}

std::string FileStamp(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  // Size and write time are joined as "size:ticks". Any filesystem error yields an empty stamp.
  return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
}

bool ImageFileUnchanged(const DownloadSettings& settings, const std::string& path) {
  return !settings.firmware_file_stamp.empty() && settings.firmware_file_stamp == FileStamp(path);
}

LoadResult OpenImage(DownloadSettings& settings, const std::string& path, bool allow_missing_end_record) {
  FirmwareFileOptions options;
  options.allow_missing_end_record = allow_missing_end_record;
  return OpenImage(settings, path, options);
}

std::uint64_t ImageDataBytes(const DownloadSettings& settings) {
  std::uint64_t total = 0;
  const ImageBuffer& image = settings.firmware_image;
  // Sums RegionSize over the image's regions in 64 bits.
  for (std::uint32_t r = 0; r < image.region_count; ++r) total += RegionSize(image.regions[r]);
  return total;
}

std::uint32_t ImageDataCrc(const DownloadSettings& settings) {
  const ImageBuffer& image = settings.firmware_image;
  // The CRC runs over the regions in their stored order, each read from the window that holds its
  // start. A region with no window, a window without data, or a region ending past its window's
  // end is skipped and adds nothing.
  std::uint32_t crc = kLoaderCrcInit;
  for (std::uint32_t r = 0; r < image.region_count; ++r) {
    const MemRegion& region = image.regions[r];
    const int w = image.FindWindow(region.start);
    if (w < 0) continue;
    const ImageWindow& win = image.windows[static_cast<std::size_t>(w)];
    if (!win.data || region.end > win.end) continue;
    // The bytes are read at region.start - win.start within the window: a window starting at
    // 0x1000 and a region starting at 0x1200 read from byte 0x200.
    crc = LoaderCrc32Update(crc, win.data.get() + (region.start - win.start), RegionSize(region));
  }
  return crc;
}

LoadResult PrepareWorker(CTorvaneThread& worker, const WorkerConfig& config, std::uint32_t slot) {
  // Refuses before touching the worker, so the worker keeps whatever it was set to before.
  if (!worker.settings().FirmwareReady()) {
    return Failure(ERR_WRONG_FILE_LOAD, LoadStep::kImage, ResultOperatorText(ERR_WRONG_FILE_LOAD, 0),
                   "no firmware image opened for the platform and reserved regions now applied");
  }
  const StationPort& port = config.ports[slot];
  worker.SetPort(port.com_number, slot);
  worker.SetBaudRate(config.baud);
  worker.SetOptions(true, true);
  worker.SetConsoleWindow(config.console);
  worker.SetPowerControl(config.power_control);
  worker.SetPowerSettleTime(config.power_settle);
  worker.SetOldJig(config.old_jig);
  worker.SetOsFamily(config.os_family);
  worker.SetLogDir(config.log_dir);
  worker.SetDevicePath(port.device);
  // An empty station name falls back to the host name for the records.
  worker.SetRecorder(config.recorder, config.station_name.empty() ? HostName() : config.station_name);
  return {};
}

Station::Station(std::unique_ptr<DownloadSettings> settings)
    : settings_(std::move(settings)), image_bytes_(ImageDataBytes(*settings_)) {}

Station::Station(std::unique_ptr<DownloadSettings> settings, const WorkerConfig& config)
    : Station(std::move(settings)) {
  AddWorkers(config);
}

void Station::AddWorkers(const WorkerConfig& config) {
  for (std::uint32_t slot = 0; slot < config.ports.size(); ++slot) {
    WorkerServices services;
    services.shared = &shared_;
    services.settings = settings_.get();
    // A job step given in the config serves every worker. Otherwise each worker gets its own
    // DownloadJobStep, owned by steps_.
    if (config.job_step != nullptr) {
      services.job_step = config.job_step;
    } else {
      steps_.push_back(std::make_unique<DownloadJobStep>());
      services.job_step = steps_.back().get();
    }
    services.nvm_reset = config.nvm_reset;
    services.relays = config.relays;
    services.prompt = config.prompt;
    workers_.push_back(std::make_unique<CTorvaneThread>(services));
    // LoadStation opens the image before it builds the station; a record
    // without one leaves the worker unprepared, and its jobs refuse to run.
    if (settings_->FirmwareReady()) (void)PrepareWorker(*workers_.back(), config, slot);
    // The thread is created for every worker, prepared or not.
    workers_.back()->CreateThread();
  }
}

Station::~Station() { Shutdown(); }

void Station::RequestStopAll() {
  for (auto& w : workers_) w->RequestStop();
}

bool Station::WaitForJobsFinished(std::uint32_t count, std::chrono::milliseconds timeout) const {
  using std::chrono::milliseconds;
  // All workers share one deadline, and each wait gets only the time left, never less than zero.
  // With 1000 ms and a first worker that takes 700 ms, the second gets 300 ms. The first worker
  // that misses returns false.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& w : workers_) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!w->WaitForJobsFinished(count, std::max(left, milliseconds(0)))) return false;
  }
  return true;
}

void Station::Shutdown() {
  for (auto& w : workers_) w->Shutdown();
}

namespace {

LoadResult BadRequest(std::string cause) {
  return Failure(ERR_BAD_PARAMS, LoadStep::kConfig, ResultOperatorText(ERR_BAD_PARAMS, 0), std::move(cause));
}

std::string SlotName(const StationPort& port, std::size_t slot) {
  return Format("slot %u (%s)", static_cast<unsigned>(slot + 1),
                port.device.empty() ? Format("COM%u", static_cast<unsigned>(port.com_number)).c_str()
                                    : port.device.c_str());
}

// Two workers on one device would each wait for the other's handset for
// ever; the device is compared after the port map and symbolic links.
LoadResult CheckDistinctDevices(const StationRequest& request) {
  const PortMap map = PortMap::Load(request.program_dir);
  const std::vector<StationPort>& ports = request.workers.ports;
  std::vector<std::string> devices;
  for (const StationPort& port : ports) {
    // A port without a device path is looked up in the port map by its COM number before
    // resolving.
    devices.push_back(ResolvedDevicePath(port.device.empty() ? map.DevicePath(port.com_number) : port.device));
  }
  // Each pair of slots is compared once. The first pair found on one device fails the request and
  // names both slots.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = i + 1; j < devices.size(); ++j) {
      if (devices[i] != devices[j]) continue;
      return BadRequest(Format("%s and %s are the same device %s", SlotName(ports[i], i).c_str(),
                               SlotName(ports[j], j).c_str(), devices[i].c_str()));
    }
  }
  return {};
}

// A missing program directory is named as such, not as a missing table in it.
LoadResult LoadModelTable(const StationRequest& request, std::optional<HandsetModelTable>& table) {
  if (LoadResult dir = CheckProgramDir(request.program_dir); !dir.ok()) return dir;
  std::string error;
  table = HandsetModelTable::Load(request.program_dir, request.installed_dirs, &error);
  if (table) return {};
  return Failure(ERR_FILEIO, LoadStep::kModelTable, ResultOperatorText(ERR_FILEIO, 0), error);
}

// A model the operator names must select a row of its own: the fallback's
// regions and family would be silently wrong for it.
LoadResult CheckModel(const HandsetModelTable& table, const std::string& model) {
  // An empty model skips the check; the table is then selected by the platform name.
  if (model.empty() || table.IsKnown(model)) return {};
  std::string cause = Format("unknown model \"%s\"", model.c_str());
  // Names that match only when case is ignored are offered as a hint before the full list.
  if (const auto like = table.NamesIgnoringCase(model); !like.empty()) {
    cause += Format(" (model names are case-sensitive: %s)", JoinNames(like).c_str());
  }
  return BadRequest(cause + "; the known models are " + JoinNames(table.KnownNames()));
}

}  // namespace

StationLoad LoadStation(const StationRequest& request) {
  StationLoad load;
  const std::size_t ports = request.workers.ports.size();
  // Zero ports, or more ports than kSlotCount, are refused before any file is read.
  if (ports == 0 || ports > kSlotCount) {
    load.result = BadRequest(
        Format("%u ports for %u slots", static_cast<unsigned>(ports), static_cast<unsigned>(kSlotCount)));
    return load;
  }
  load.result = CheckDistinctDevices(request);
  std::optional<HandsetModelTable> table;
  // Each check runs only if the ones before it passed: distinct devices, then the model table,
  // then the model.
  if (load.result.ok()) load.result = LoadModelTable(request, table);
  if (load.result.ok()) load.result = CheckModel(*table, request.model);
  if (!load.result.ok()) return load;
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(request.program_dir);
  table->Select(*settings, request.model.empty() ? request.platform : request.model, request.service_mode);
  // Set after Select, so it holds the request's platform whatever Select wrote there.
  settings->platform.platform_name = request.platform;
  settings->log_enabled = request.options.log_enabled;
  settings->verify_mode = request.options.verify;
  settings->different_only = request.options.different_only;
  settings->erase_unused = request.options.erase_unused;
  settings->verify_after = request.options.verify_after;

  load.result = ApplyPlatform(*settings);
  if (!load.result.ok()) return load;
  FirmwareFileOptions image_options;
  image_options.allow_missing_end_record = request.allow_missing_end_record;
  image_options.base = request.base;
  LoadResult image = OpenImage(*settings, request.image, image_options);
  if (!image.ok()) {
    // An image failure still carries the platform's warnings.
    image.warnings = std::move(load.result.warnings);
    load.result = std::move(image);
    return load;
  }
  WorkerConfig workers = request.workers;
  // A log directory given in the request overrides the one in the workers' config.
  if (!request.log_dir.empty()) workers.log_dir = request.log_dir;
  // The station is built only after the image opened, so AddWorkers prepares every worker.
  load.station = std::make_unique<Station>(std::move(settings), workers);
  return load;
}

}  // namespace torvane
