#include "job/station_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "image/mem_region.h"
#include "image/platform_def.h"
#include "image/size_text.h"
#include "image/srecord_reader.h"
#include "job/download_job_step.h"
#include "job/model_table.h"
#include "platform/serial_device.h"
#include "platform/text.h"

namespace torvane {

namespace {

LoadResult Failure(ResultCode code, LoadStep step, std::string operator_text, std::string cause) {
  LoadResult result;
  result.code = code;
  result.step = step;
  result.operator_text = std::move(operator_text);
  result.cause = std::move(cause);
  return result;
}

bool CanOpenForReading(const std::string& path) {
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
  const std::string& path;
  ImageBuffer& target;
};

std::uint32_t WindowBytes(const DownloadSettings& settings) {
  std::uint32_t total = 0;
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
    if (ReadSRecordFile(settings.reserved.view(), l.target, l.path, false) != SUCCESS) {
      return Failure(l.code, l.step, l.operator_text, Format(" %s FILE don't exist!!! ", l.path.c_str()));
    }
  }
  return {};
}

LoadResult ReadPlatformAndLoaders(DownloadSettings& settings) {
  if (!ReadPlatformDef(settings.platform_source(), settings.platform, settings.images())) {
    const std::string cause =
        Format("[%s] %s", settings.platform.platform_name.c_str(), settings.definition_file_path.c_str());
    return Failure(ERR_BAD_PLATFORM, LoadStep::kPlatform, "FLASH ERROR BAD PLATFORM", cause);
  }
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
  if (reserved.count > 0 && settings.verify_mode &&
      CheckRegionsDisjoint(reserved.list.data(), reserved.count) != SUCCESS) {
    warnings.push_back(" FLASH ERROR RANGE CHECK");
  }
  SortRegions(reserved.list.data(), reserved.count);
  LoadResult result = ReadPlatformAndLoaders(settings);
  result.warnings = std::move(warnings);
  return result;
}

LoadResult OpenImage(DownloadSettings& settings, const std::string& path, bool allow_missing_end_record) {
  const ResultCode rc =
      ReadFirmwareImage(settings.reserved.view(), settings.firmware_image, path, allow_missing_end_record);
  if (rc != SUCCESS) return Failure(rc, LoadStep::kImage, ResultOperatorText(rc, 0), path);
  settings.firmware_path = path;
  return {};
}

std::uint64_t ImageDataBytes(const DownloadSettings& settings) {
  std::uint64_t total = 0;
  const ImageBuffer& image = settings.firmware_image;
  for (std::uint32_t r = 0; r < image.region_count; ++r) total += RegionSize(image.regions[r]);
  return total;
}

void PrepareWorker(CTorvaneThread& worker, const WorkerConfig& config, std::uint32_t slot) {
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
  if (!port.device.empty()) {
    worker.link().SetDeviceOpener([device = port.device](const std::string&) { return OpenSerialDevice(device); });
  }
}

Station::Station(std::unique_ptr<DownloadSettings> settings, const WorkerConfig& config)
    : settings_(std::move(settings)), image_bytes_(ImageDataBytes(*settings_)) {
  for (std::uint32_t slot = 0; slot < config.ports.size(); ++slot) {
    steps_.push_back(std::make_unique<DownloadJobStep>());
    WorkerServices services;
    services.shared = &shared_;
    services.settings = settings_.get();
    services.job_step = steps_.back().get();
    services.nvm_reset = config.nvm_reset;
    services.relays = config.relays;
    services.prompt = config.prompt;
    workers_.push_back(std::make_unique<CTorvaneThread>(services));
    PrepareWorker(*workers_.back(), config, slot);
    workers_.back()->CreateThread();
  }
}

Station::~Station() { Shutdown(); }

void Station::RequestStopAll() {
  for (auto& w : workers_) w->RequestStop();
}

bool Station::WaitForJobsFinished(std::uint32_t count, std::chrono::milliseconds timeout) const {
  using std::chrono::milliseconds;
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

StationLoad LoadStation(const StationRequest& request) {
  StationLoad load;
  const std::size_t ports = request.workers.ports.size();
  if (ports == 0 || ports > kSlotCount) {
    const std::string cause =
        Format("%u ports for %u slots", static_cast<unsigned>(ports), static_cast<unsigned>(kSlotCount));
    load.result = Failure(ERR_BAD_PARAMS, LoadStep::kConfig, ResultOperatorText(ERR_BAD_PARAMS, 0), cause);
    return load;
  }
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(request.program_dir);
  SelectModel(*settings, request.model.empty() ? request.platform : request.model, request.service_mode);
  settings->platform.platform_name = request.platform;
  settings->log_enabled = request.options.log_enabled;
  settings->verify_mode = request.options.verify;
  settings->different_only = request.options.different_only;
  settings->erase_unused = request.options.erase_unused;

  load.result = ApplyPlatform(*settings);
  if (!load.result.ok()) return load;
  LoadResult image = OpenImage(*settings, request.image, request.allow_missing_end_record);
  if (!image.ok()) {
    image.warnings = std::move(load.result.warnings);
    load.result = std::move(image);
    return load;
  }
  WorkerConfig workers = request.workers;
  if (!request.log_dir.empty()) workers.log_dir = request.log_dir;
  load.station = std::make_unique<Station>(std::move(settings), workers);
  return load;
}

}  // namespace torvane
