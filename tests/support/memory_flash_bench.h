#pragma once
// A loader job's surroundings on a flash loader in memory: one chip at
// address 0 of equal sectors, a firmware image window over all of it, the
// fake flash loader and a recording host on a link to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "image/image_buffer.h"
#include "loader/download_settings.h"
#include "loader/loader_job.h"
#include "tests/support/fake_flash_loader.h"
#include "tests/support/loader_test_host.h"

namespace torvane::test {

struct MemoryFlashBench {
  // `sectors` sectors of `sector_size` bytes; the loader's flash holds `fill`.
  MemoryFlashBench(std::uint32_t sectors, std::uint32_t sector_size, std::uint8_t fill = 0xFF)
      : size(sectors * sector_size), loader(0, size, fill), host(loader.Opener()) {
    FlashDevice& chip = layout.devices[0];
    layout.chip_count = 1;
    chip.last_address = size - 1;
    chip.sector_count = sectors;
    for (std::uint32_t s = 0; s <= sectors; ++s) chip.boundaries[s] = s * sector_size;

    ImageBuffer& fw = settings->firmware_image;
    fw.window_count = 1;
    fw.windows[0].start = 0;
    fw.windows[0].end = size - 1;
    EXPECT_TRUE(AllocateImageBuffers(settings->images()));
    EXPECT_TRUE(host.opened());
    // The walk's own command sequences; the read-back after it is switched
    // on where a test is about it.
    settings->verify_after = false;
    // As the image reader leaves it before it reads a file.
    if (fw.windows[0].data) std::fill_n(fw.windows[0].data.get(), size, 0xFF);
  }

  // Image bytes over [start, end], a region of the image.
  void AddImage(std::uint32_t start, std::uint32_t end) {
    ImageBuffer& fw = settings->firmware_image;
    for (std::uint32_t a = start; a <= end; ++a) fw.windows[0].data[a] = static_cast<std::uint8_t>(a * 7 + a / 251);
    AddRegion(start, end, fw);
  }

  // The loader's flash as the image: what an earlier run left.
  void FlashHoldsTheImage() {
    const ImageWindow& w = settings->firmware_image.windows[0];
    std::copy(w.data.get(), w.data.get() + w.size(), &loader.at(0));
  }

  bool FlashMatchesImage(std::uint32_t start, std::uint32_t end) const {
    const std::uint8_t* image = settings->firmware_image.windows[0].data.get();
    return std::equal(image + start, image + end + 1, loader.bytes(start));
  }

  // A job that has been through the hand-over: the chip is known.
  std::unique_ptr<LoaderJob> Job(std::uint32_t baud = 115200) {
    auto job = std::make_unique<LoaderJob>(host, *settings);
    job->flash = layout;
    job->link_baud = baud;
    return job;
  }

  int Count(const std::string& command) const {
    return static_cast<int>(std::count(loader.commands.begin(), loader.commands.end(), command));
  }

  const std::uint32_t size;
  FlashLayout layout;
  std::unique_ptr<DownloadSettings> settings = std::make_unique<DownloadSettings>();
  FakeFlashLoader loader;
  RecordingLoaderHost host;
};

}  // namespace torvane::test
