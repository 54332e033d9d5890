#pragma once
// The state one job carries from the boot loader talk through programming.

#include <cstdint>
#include <string>
#include <vector>

#include "image/family_traits.h"
#include "image/result_code.h"
#include "loader/download_settings.h"
#include "loader/worker_context.h"

namespace torvane {

// One job's loader state. The settings are the console's and shared by every
// slot; what a job learns (the flash layout, whether a setup loader runs) is
// kept here so that slots running at once never see each other's half-written
// values.
struct LoaderJob {
  LoaderJob(WorkerContext& h, const DownloadSettings& s)
      : host(h),
        settings(s),
        family(s.model_family),
        usb_model(s.usb_model),
        use_setup_loader(s.platform.use_setup_loader),
        regions(s.firmware_image.regions.begin(), s.firmware_image.regions.begin() + s.firmware_image.region_count) {}

  // What the job's handset family does differently.
  const FamilyTraits& traits() const { return FamilyTraitsOf(family); }

  WorkerContext& host;
  const DownloadSettings& settings;
  ModelFamily family;
  bool usb_model;
  bool use_setup_loader;
  // The firmware regions this job writes or verifies: the image's, or with
  // the erase-unused option the whole chips less the reserved regions.
  std::vector<MemRegion> regions;
  // The rate the link runs at now (the hand-over may raise it).
  std::uint32_t link_baud = 115200;
  // The last progress percent posted to the console.
  std::uint32_t progress = 0;
  // UART the flash loader answered on: 0 for "A", 1 for "B".
  std::uint32_t uart_index = 0;
  std::uint32_t loader_version = 0;  // major << 8 | minor
  // The length a reply announced when it was not the one expected; 0 when
  // the last reply had the expected length.
  std::uint32_t mismatched_reply_length = 0;
  FlashLayout flash;
};

}  // namespace torvane
