#pragma once
// The one record through which the console hands a configuration to the
// download workers. The console fills it while no job runs; workers read it.
// It lives with the loaders because they are the lowest layer that reads it
// whole; the readers below take only the parts they need.

#include <cstdint>
#include <string>

#include "image/flash_layout.h"
#include "image/image_buffer.h"
#include "image/model_family.h"
#include "image/platform_def.h"
#include "image/reserved_regions.h"

namespace torvane {

struct DownloadSettings {
  // log
  bool log_enabled = true;

  // names and paths (the loader paths live in `platform`)
  std::string model_name;  // the handset model chosen in the model table
  std::string firmware_path;
  // The firmware image as "OPEN" read it, for the job records: its data
  // bytes and the loaders' CRC-32 over its regions in order.
  std::uint64_t firmware_bytes = 0;
  std::uint32_t firmware_crc = 0;
  std::string program_dir;  // ends with the path separator
  std::string definition_file_path;

  // memory that must never be written
  ReservedRegions reserved;

  // options
  bool erase_unused = false;
  bool different_only = false;
  bool verify_mode = false;

  PlatformDef platform;

  ImageBuffer setup_loader_image;
  ImageBuffer flash_loader_image;
  ImageBuffer firmware_image;

  FlashLayout flash;

  // The process-wide selection of the handset model table, carried with the
  // record so that every step receives it explicitly.
  ModelFamily model_family = 0;
  bool usb_model = false;
  // The model's boot ROM answers its pings late: the ping phase waits longer.
  bool long_boot_ping = false;

  // Start-up state: program directory and definition file path, the two
  // default reserved regions, "Different Only" off.
  void ResetToStartup(const std::string& program_directory);

  PlatformSource platform_source() const { return {definition_file_path, program_dir, model_family}; }
  // The three buffers the platform definition lays out.
  PlatformImages images() { return {setup_loader_image, flash_loader_image, firmware_image}; }
};

}  // namespace torvane
