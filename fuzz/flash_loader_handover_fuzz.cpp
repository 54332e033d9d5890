// The hand-over to the flash loader on a damaged answer stream: contact,
// sync, the "INFO" command with its reply framing (messages, dumps, "-err"
// records, CRCs) and retries, the reply's layout per family, and the chip
// identification against the sample chip types files.
//
// Input: one byte choosing the family (its value modulo 7), then the
// handset's stream in pieces as HandsetStream reads them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/handset_stream.h"
#include "image/model_family.h"
#include "loader/download_settings.h"
#include "loader/flash_loader_handover.h"
#include "loader/loader_job.h"

namespace torvane::fuzz {
namespace {

struct Fixture {
  DownloadSettings settings;
  Fixture() { settings.ResetToStartup(TORVANE_FUZZ_DATA_DIR); }
};

// What a hand-over that succeeded promises.
void CheckLayout(const LoaderJob& job) {
  Require(job.uart_index <= 1, "UART A or B");
  Require(job.flash.chip_count <= kMaxFlashDevices, "chip count within the device table");
  for (std::uint32_t i = 0; i < job.flash.chip_count; ++i) {
    const FlashDevice& dev = job.flash.devices[i];
    Require(dev.sector_count >= 1 && dev.sector_count < kMaxSectorBoundaries, "sector count in range");
    Require(dev.boundaries[0] == 0, "sector boundaries start at the base");
  }
}

}  // namespace
}  // namespace torvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane;
  if (size < 1) return 0;
  static fuzz::Fixture fixture;
  DownloadSettings& settings = fixture.settings;
  settings.model_family = data[0] % (kMaxModelFamily + 1);

  const std::vector<std::uint8_t> stream = fuzz::HandsetStream(data + 1, size - 1);
  fuzz::PlaybackHost host(stream);
  fuzz::Require(host.opened(), "the playback link opens");
  const auto job = std::make_unique<LoaderJob>(host, settings);
  try {
    if (TalkToFlashloaderForFamily(*job) == SUCCESS) fuzz::CheckLayout(*job);
  } catch (const fuzz::HandsetSilent&) {
  }
  return 0;
}
