#pragma once
// What the loader protocols need from the worker that runs them, and the
// state one job carries from the boot loader talk through programming.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/result_code.h"
#include "job/download_settings.h"
#include "platform/line_log.h"

namespace torvane {

class DownloadLink;

// The worker side of a loader conversation. WriteLine (from LineLog) goes to
// the port log and the slot's log view; the other two reach one of them only.
class LoaderHost : public LineLog {
 public:
  virtual DownloadLink& link() = 0;
  virtual void PortLogOnly(std::string_view text) = 0;
  virtual void ViewOnly(std::string_view text) = 0;
  // The slot's stop request. Waits do not end early on it; their outcome
  // becomes ERR_ABORT.
  virtual bool AbortRequested() const = 0;
  virtual std::uint32_t com_number() const = 0;
  // WM_USER+117 and WM_USER+116 to the console.
  virtual void PostProgress(std::uint32_t percent) = 0;
  virtual void PostStage(std::uint32_t stage) = 0;
  // The download baud rate chosen on the console.
  virtual std::uint32_t target_baud() const = 0;
  // True with the old jig: the ping phase then leaves the supply relays alone.
  virtual bool old_jig() const = 0;
  // Marks the slot busy and switches its supply relay, under the
  // digital-output lock (new jig, once per ping phase).
  virtual void SwitchSupplyOn() = 0;
  // The oldest Windows family moves data in small chunks only.
  virtual bool small_transfers() const { return false; }
};

void PortLogF(LoaderHost& host, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ViewF(LoaderHost& host, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// One job's loader state. The settings are the console's and shared by every
// slot; what a job learns (the flash layout, whether a setup loader runs) is
// kept here so that slots running at once never see each other's half-written
// values.
struct LoaderJob {
  LoaderJob(LoaderHost& h, const DownloadSettings& s)
      : host(h),
        settings(s),
        family(s.model_family),
        usb_model(s.usb_model),
        use_setup_loader(s.platform.use_setup_loader),
        regions(s.firmware_image.regions.begin(), s.firmware_image.regions.begin() + s.firmware_image.region_count) {}

  LoaderHost& host;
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
  FlashLayout flash;
};

}  // namespace torvane
