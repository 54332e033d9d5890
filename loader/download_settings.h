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
  std::string model_table_path;  // the model table file that chose it
  std::string firmware_path;
  // The firmware image as "OPEN" read it, for the job records: its data
  // bytes and the loaders' CRC-32 over its regions in order.
  std::uint64_t firmware_bytes = 0;
  std::uint32_t firmware_crc = 0;
  // The image file's SHA-256 (lower-case hex) when the front end hashed
  // it, and the line recipe in force (an empty name: none), for the job
  // records.
  std::string firmware_sha256;
  // The image file's size and modification time as "OPEN" found it before
  // reading ("" when unknown): a hash taken later is of the bytes loaded
  // only while the file still says the same (ImageFileUnchanged).
  std::string firmware_file_stamp;
  std::string recipe_name;
  std::int64_t recipe_version = 0;
  std::string recipe_digest;
  std::string program_dir;  // ends with the path separator
  std::string definition_file_path;

  // memory that must never be written
  ReservedRegions reserved;

  // options
  bool erase_unused = false;
  bool different_only = false;
  bool verify_mode = false;
  // After programming, compare the handset's flash with the image over
  // everything the job wrote (the loader's CRC of each range) before "DONE".
  // On unless the user turns it off: a job that skips it has only the
  // loader's word that each chunk arrived.
  bool verify_after = true;

  // What the firmware image was opened for. Every "Apply PF" starts a new
  // platform generation (the buffers are laid out again and emptied); an
  // image counts as loaded only while it was opened in the current
  // generation against the reserved regions that are in force now.
  std::uint64_t platform_generation = 0;
  std::uint64_t image_generation = 0;  // 0: no image opened (or it was refused)
  ReservedRegions image_reserved;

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

  // True when the firmware image may be downloaded: opened for the platform
  // and the reserved regions now applied, and holding at least one region.
  bool FirmwareReady() const;
  // Forgets the opened image (a refused or cancelled "OPEN", a new platform).
  void ForgetFirmware();

  PlatformSource platform_source() const { return {definition_file_path, program_dir, model_family}; }
  // The three buffers the platform definition lays out.
  PlatformImages images() { return {setup_loader_image, flash_loader_image, firmware_image}; }
};

}  // namespace torvane
