// The sector walk of ProgramFlash against a flash loader in memory: which
// sectors are opened, written, compared and closed, in which order, and what
// the flash holds afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/image_buffer.h"
#include "loader/download_settings.h"
#include "loader/flash_programming.h"
#include "loader/loader_job.h"
#include "tests/support/fake_flash_loader.h"
#include "tests/support/loader_test_host.h"

namespace torvane {
namespace {

using Commands = std::vector<std::string>;

class SectorWalkTest : public ::testing::Test {
 protected:
  // One chip at address 0 of `sectors` sectors of `sector_size` bytes, an
  // image window over all of it, and a loader whose flash holds `fill`.
  void Lay(std::uint32_t sectors, std::uint32_t sector_size, std::uint8_t fill = 0xFF) {
    const std::uint32_t size = sectors * sector_size;
    FlashDevice& chip = layout_.devices[0];
    layout_.chip_count = 1;
    chip.base_address = 0;
    chip.last_address = size - 1;
    chip.sector_count = sectors;
    for (std::uint32_t s = 0; s <= sectors; ++s) chip.boundaries[s] = s * sector_size;

    settings_ = std::make_unique<DownloadSettings>();
    ImageBuffer& fw = settings_->firmware_image;
    fw.window_count = 1;
    fw.windows[0].start = 0;
    fw.windows[0].end = size - 1;
    ASSERT_TRUE(AllocateImageBuffers(settings_->images()));
    // As the image reader leaves it before it reads a file.
    std::fill_n(fw.windows[0].data.get(), size, 0xFF);

    host_.reset();
    loader_ = std::make_unique<test::FakeFlashLoader>(0, size, fill);
    host_ = std::make_unique<test::RecordingLoaderHost>(loader_->Opener());
    ASSERT_TRUE(host_->opened());
  }

  // Image bytes over [start, end].
  void AddImage(std::uint32_t start, std::uint32_t end) {
    ImageBuffer& fw = settings_->firmware_image;
    for (std::uint32_t a = start; a <= end; ++a) fw.windows[0].data[a] = static_cast<std::uint8_t>(a * 7 + a / 251);
    AddRegion(start, end, fw);
  }

  // The loader's flash as the image: what a previous run left.
  void FlashHoldsTheImage() {
    const ImageWindow& w = settings_->firmware_image.windows[0];
    std::copy(w.data.get(), w.data.get() + w.size(), &loader_->at(0));
  }

  ResultCode Program(std::uint32_t baud = 115200) {
    LoaderJob job(*host_, *settings_);
    job.flash = layout_;
    job.link_baud = baud;
    const ResultCode rc = ProgramFlash(job);
    written_ = job.regions;
    return rc;
  }

  bool FlashMatchesImage(std::uint32_t start, std::uint32_t end) const {
    const std::uint8_t* image = settings_->firmware_image.windows[0].data.get();
    return std::equal(image + start, image + end + 1, loader_->bytes(start));
  }

  int Count(const std::string& command) const {
    return static_cast<int>(std::count(loader_->commands.begin(), loader_->commands.end(), command));
  }

  // Progress never counts a byte twice and ends at 100.
  void ExpectProgressToEndAt100() const {
    ASSERT_FALSE(host_->progress.empty());
    EXPECT_EQ(host_->progress.back(), 100u);
    EXPECT_LE(*std::max_element(host_->progress.begin(), host_->progress.end()), 100u);
  }

  FlashLayout layout_;
  std::unique_ptr<DownloadSettings> settings_;
  std::unique_ptr<test::FakeFlashLoader> loader_;
  std::unique_ptr<test::RecordingLoaderHost> host_;
  std::vector<MemRegion> written_;
};

// Two regions share sector 0, the second runs on into sector 1: a failed
// close of sector 0 goes back into the first region and writes both again.
TEST_F(SectorWalkTest, AFailedCloseRewritesTheSectorFromWhereTheWalkEnteredIt) {
  Lay(4, 0x1000);
  AddImage(0x100, 0x1FF);
  AddImage(0xF00, 0x10FF);
  const Commands sector0 = {"OPEN 0/0 0x13", "TXDT 0x00000100+256", "TXDT 0x00000f00+256", "CLOS 0"};
  Commands want = {"SETP"};
  want.insert(want.end(), sector0.begin(), sector0.end());
  want.push_back("SYNC");
  want.insert(want.end(), sector0.begin(), sector0.end());
  want.insert(want.end(), {"OPEN 0/1 0x13", "TXDT 0x00001000+256", "CLOS 1", "DONE"});

  loader_->Refuse("CLOS", 1);
  ASSERT_EQ(Program(), SUCCESS) << host_->Log();
  EXPECT_EQ(loader_->commands, want);
  EXPECT_TRUE(FlashMatchesImage(0x100, 0x1FF) && FlashMatchesImage(0xF00, 0x10FF));
  ExpectProgressToEndAt100();
}

struct BudgetCase {
  const char* what;
  std::vector<std::pair<std::string, int>> refusals;
  ResultCode result;
  int syncs;
};

// Five rewrites per sector; a close that works gives the next sector five again.
TEST_F(SectorWalkTest, TheCloseBudgetAllowsFiveRewritesPerSector) {
  const BudgetCase cases[] = {
      {"five on one sector", {{"CLOS 0", 5}}, SUCCESS, 5},
      {"six on one sector", {{"CLOS 0", 6}}, ERR_CMD_FAILED, 5},
      {"four on each of two sectors", {{"CLOS 0", 4}, {"CLOS 1", 4}}, SUCCESS, 8},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(4, 0x1000);
    AddImage(0x100, 0x20FF);
    for (const auto& [command, times] : c.refusals) loader_->Refuse(command, times);
    EXPECT_EQ(Program(), c.result) << host_->Log();
    EXPECT_EQ(Count("SYNC"), c.syncs);
    EXPECT_EQ(Count("DONE"), c.result == SUCCESS ? 1 : 0);
    if (c.result == SUCCESS) EXPECT_TRUE(FlashMatchesImage(0x100, 0x20FF));
  }
}

struct CompareCase {
  const char* what;
  bool changed;  // one byte in the second 64 KB of sector 1 differs
  Commands want;
};

// Different-only compares 64 KB pieces. A difference goes back to the start
// of its sector (not of the region), writes that sector whole and the rest of
// the region without comparing; the next region compares again.
TEST_F(SectorWalkTest, DifferentOnlyWritesFromTheFirstDifferingSectorToTheEndOfItsRegion) {
  const CompareCase cases[] = {
      {"unchanged",
       false,
       {"SETP", "VRFY 0x00000000+65536", "VRFY 0x00010000+65536", "VRFY 0x00020000+65536", "VRFY 0x00030000+65536",
        "VRFY 0x00040000+65536", "VRFY 0x00050000+65536", "VRFY 0x00080000+65536", "VRFY 0x00090000+65536", "DONE"}},
      {"changed",
       true,
       {"SETP", "VRFY 0x00000000+65536", "VRFY 0x00010000+65536", "VRFY 0x00020000+65536", "VRFY 0x00030000+65536",
        "OPEN 0/1 0x11", "TXDT 0x00020000+65536", "TXDT 0x00030000+65536", "CLOS 1", "OPEN 0/2 0x11",
        "TXDT 0x00040000+65536", "TXDT 0x00050000+65536", "CLOS 2", "VRFY 0x00080000+65536", "VRFY 0x00090000+65536",
        "DONE"}},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(5, 0x20000);
    AddImage(0, 0x5FFFF);
    AddImage(0x80000, 0x9FFFF);
    FlashHoldsTheImage();
    if (c.changed) loader_->at(0x30005) ^= 0x40;
    settings_->different_only = true;
    // Above 115200 baud the chunks are as large as the pieces compared.
    ASSERT_EQ(Program(230400), SUCCESS) << host_->Log();
    EXPECT_EQ(loader_->commands, c.want);
    EXPECT_TRUE(FlashMatchesImage(0, 0x5FFFF) && FlashMatchesImage(0x80000, 0x9FFFF));
    ExpectProgressToEndAt100();
  }
}

// Erase-unused writes the whole chip less the reserved regions; what the
// image does not cover is written as the window's 0xFF, the reserved sector
// is never opened.
TEST_F(SectorWalkTest, EraseUnusedWritesTheChipsLessTheReservedRegions) {
  Lay(4, 0x1000, 0xAA);
  AddImage(0x100, 0x1FF);
  settings_->reserved.Set(std::vector<MemRegion>{{0x1000, 0x1FFF}});
  settings_->erase_unused = true;
  ASSERT_EQ(Program(), SUCCESS) << host_->Log();

  EXPECT_EQ(written_, (std::vector<MemRegion>{{0, 0xFFF}, {0x2000, 0x3FFF}}));
  EXPECT_EQ(loader_->commands, (Commands{"SETP", "OPEN 0/0 0x11", "TXDT 0x00000000+4096", "CLOS 0", "OPEN 0/2 0x11",
                                         "TXDT 0x00002000+4096", "CLOS 2", "OPEN 0/3 0x11", "TXDT 0x00003000+4096",
                                         "CLOS 3", "DONE"}));
  EXPECT_TRUE(FlashMatchesImage(0x100, 0x1FF));
  EXPECT_EQ(loader_->at(0x0FF), 0xFF);
  EXPECT_EQ(loader_->at(0x200), 0xFF);
  EXPECT_EQ(loader_->at(0x3FFF), 0xFF);
  EXPECT_EQ(loader_->at(0x1000), 0xAA);
  EXPECT_EQ(loader_->at(0x1FFF), 0xAA);
  EXPECT_TRUE(host_->Logged("2 memory regions have to be flashed:\n"
                            "\t\t 1: 0x00000000 - 0x00000fff =       4096 Bytes\n"
                            "\t\t 2: 0x00002000 - 0x00003fff =       8192 Bytes\n"))
      << host_->Log();
  ExpectProgressToEndAt100();
}

}  // namespace
}  // namespace torvane
