#pragma once
// The one record through which the console hands a configuration to the
// download workers. The console fills it while no job runs; workers read it.

#include <array>
#include <cstdint>
#include <string>

#include "image/flash_device.h"
#include "image/image_buffer.h"
#include "image/mem_region.h"
#include "image/platform_def.h"

namespace torvane {

// Chooses the chip types file, the hand-over variant and the Setup payload:
// 0 default, 1..6 the special handset families of the model table.
using ModelFamily = std::uint32_t;
constexpr ModelFamily kMaxModelFamily = 6;

constexpr std::uint32_t kMaxReservedRegions = 50;
constexpr std::uint32_t kTransferSpeedCount = 5;

// The flash facts a hand-over learns from the flash loader.
struct FlashLayout {
  std::uint32_t chip_count = 0;
  std::array<FlashDevice, kMaxFlashDevices> devices{};
  std::uint32_t total_sectors = 0;
  std::uint32_t total_bytes = 0;
  std::uint32_t max_tx_size = 0;
  std::uint32_t max_rx_size = 0;
  std::array<std::uint32_t, kTransferSpeedCount> speeds{};
};

struct DownloadSettings {
  // log
  bool log_enabled = true;

  // names and paths (the loader paths live in `platform`)
  std::string model_name;  // the handset model chosen in the model table
  std::string firmware_path;
  std::string program_dir;  // ends with the path separator
  std::string definition_file_path;

  // memory that must never be written
  std::uint32_t reserved_count = 0;
  std::array<MemRegion, kMaxReservedRegions> reserved{};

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

  // Start-up state: program directory and definition file path, the two
  // default reserved regions, "Different Only" off.
  void ResetToStartup(const std::string& program_directory);
  void SetReservedRegions(const MemRegion* list, std::uint32_t count);
};

// The reserved regions every handset has unless its model says otherwise.
constexpr std::array<MemRegion, 2> kDefaultReservedRegions{{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}};

}  // namespace torvane
