// The sector walk of ProgramFlash against a flash loader in memory: which
// sectors are opened, written, compared and closed, in which order, and what
// the flash holds afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loader/sector_walk.h"
#include "tests/support/memory_flash_bench.h"

namespace torvane {
namespace {

using Commands = std::vector<std::string>;

class SectorWalkTest : public ::testing::Test {
 protected:
  void Lay(std::uint32_t sectors, std::uint32_t sector_size, std::uint8_t fill = 0xFF) {
    bench_ = std::make_unique<test::MemoryFlashBench>(sectors, sector_size, fill);
  }

  ResultCode Program(std::uint32_t baud = 115200) {
    const auto job = bench_->Job(baud);
    const ResultCode rc = ProgramFlash(*job);
    written_ = job->regions;
    return rc;
  }

  // Progress never counts a byte twice and ends at 100.
  void ExpectProgressToEndAt100() const {
    const std::vector<std::uint32_t>& progress = bench_->host.progress;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 100u);
  }

  // The fake loader leaves a sector as it was when it is opened; a handset's
  // NOR flash erases it. Replays that on the fake's flash after the run: a
  // byte of an opened sector that was not sent since the sector's last open
  // reads 0xFF. Every chunk of the runs this is used on is taken.
  void EraseWhatTheOpensErased() {
    const FlashDevice& chip = bench_->layout.devices[0];
    std::vector<bool> erased(bench_->size, false);
    for (const std::string& command : bench_->loader.commands) {
      unsigned device = 0, sector = 0, flags = 0, address = 0, length = 0;
      if (std::sscanf(command.c_str(), "OPEN %u/%u 0x%x", &device, &sector, &flags) == 3) {
        std::fill(erased.begin() + chip.boundaries[sector], erased.begin() + chip.boundaries[sector + 1], true);
      } else if (std::sscanf(command.c_str(), "TXDT 0x%x+%u", &address, &length) == 2) {
        std::fill(erased.begin() + address, erased.begin() + address + length, false);
      }
    }
    for (std::uint32_t a = 0; a < bench_->size; ++a) {
      if (erased[a]) bench_->loader.at(a) = 0xFF;
    }
  }

  std::vector<unsigned> OpenedSectors() const {
    std::vector<unsigned> opened;
    for (const std::string& command : bench_->loader.commands) {
      unsigned device = 0, sector = 0;
      if (std::sscanf(command.c_str(), "OPEN %u/%u", &device, &sector) == 2) opened.push_back(sector);
    }
    return opened;
  }

  // True when one of the run's chunks touched [start, end].
  bool SentInto(std::uint32_t start, std::uint32_t end) const {
    for (const std::string& command : bench_->loader.commands) {
      unsigned address = 0, length = 0;
      if (std::sscanf(command.c_str(), "TXDT 0x%x+%u", &address, &length) == 2 && address <= end &&
          address + length > start) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<test::MemoryFlashBench> bench_;
  std::vector<MemRegion> written_;
};

// Two regions share sector 0, the second runs on into sector 1: a failed
// close of sector 0 goes back into the first region and writes both again.
TEST_F(SectorWalkTest, AFailedCloseRewritesTheSectorFromWhereTheWalkEnteredIt) {
  Lay(4, 0x1000);
  bench_->AddImage(0x100, 0x1FF);
  bench_->AddImage(0xF00, 0x10FF);
  const Commands sector0 = {"OPEN 0/0 0x13", "TXDT 0x00000100+256", "TXDT 0x00000f00+256", "CLOS 0"};
  Commands want = {"SETP"};
  want.insert(want.end(), sector0.begin(), sector0.end());
  want.push_back("SYNC");
  want.insert(want.end(), sector0.begin(), sector0.end());
  want.insert(want.end(), {"OPEN 0/1 0x13", "TXDT 0x00001000+256", "CLOS 1", "DONE"});

  bench_->loader.Refuse("CLOS", 1);
  ASSERT_EQ(Program(), SUCCESS) << bench_->host.Log();
  EXPECT_EQ(bench_->loader.commands, want);
  EXPECT_TRUE(bench_->FlashMatchesImage(0x100, 0x1FF) && bench_->FlashMatchesImage(0xF00, 0x10FF));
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
    bench_->AddImage(0x100, 0x20FF);
    for (const auto& [command, times] : c.refusals) bench_->loader.Refuse(command, times);
    EXPECT_EQ(Program(), c.result) << bench_->host.Log();
    EXPECT_EQ(bench_->Count("SYNC"), c.syncs);
    EXPECT_EQ(bench_->Count("DONE"), c.result == SUCCESS ? 1 : 0);
    if (c.result == SUCCESS) {
      EXPECT_TRUE(bench_->FlashMatchesImage(0x100, 0x20FF));
    }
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
    bench_->AddImage(0, 0x5FFFF);
    bench_->AddImage(0x80000, 0x9FFFF);
    bench_->FlashHoldsTheImage();
    if (c.changed) bench_->loader.at(0x30005) ^= 0x40;
    bench_->settings->different_only = true;
    // Above 115200 baud the chunks are as large as the pieces compared.
    ASSERT_EQ(Program(230400), SUCCESS) << bench_->host.Log();
    EXPECT_EQ(bench_->loader.commands, c.want);
    EXPECT_TRUE(bench_->FlashMatchesImage(0, 0x5FFFF) && bench_->FlashMatchesImage(0x80000, 0x9FFFF));
    ExpectProgressToEndAt100();
  }
}

// Different-only over a sector that holds several regions: the open a
// difference leads to erases the whole sector, so the walk goes back to the
// first region in that sector, wherever in it the difference lies, and
// writes every region there again. Reserved bytes are never sent.
struct SharedSectorCase {
  const char* what;
  std::uint32_t sectors;
  std::uint32_t sector_size;
  std::vector<MemRegion> image;
  std::vector<MemRegion> reserved;
  bool erase_unused;
  std::uint32_t changed;  // the one flash byte that differs from the image
  std::vector<unsigned> opened;
};

TEST_F(SectorWalkTest, DifferentOnlyWritesBackEveryRegionOfASectorItOpens) {
  // Sector 0 holds three regions with gaps between them, the third runs on
  // into sector 1, which holds one more region after it.
  const std::vector<MemRegion> three = {{0x0100, 0x03FF}, {0x0800, 0x0BFF}, {0x1800, 0x24FF}, {0x3000, 0x33FF}};
  const std::vector<MemRegion> around_reserved = {{0x0100, 0x02FF}, {0x0900, 0x0AFF}};
  const std::vector<MemRegion> reserved = {{0x0400, 0x07FF}};
  const SharedSectorCase cases[] = {
      {"difference in the first region of the sector", 4, 0x2000, three, {}, false, 0x0200, {0, 1}},
      {"difference in a middle region of the sector", 4, 0x2000, three, {}, false, 0x0900, {0, 1}},
      {"difference in the last region of the sector", 4, 0x2000, three, {}, false, 0x1900, {0, 1}},
      {"difference after a region that runs on into the sector", 4, 0x2000, three, {}, false, 0x3100, {1}},
      {"a boot block and a large block in one 128 KB sector", 2, 0x20000, {{0x0, 0xFFF}, {0x10000, 0x1C98F}}, {},
       false, 0x10010, {0}},
      {"difference after a reserved region", 4, 0x2000, around_reserved, reserved, false, 0x0A00, {0}},
      // The chip less the reserved region: two regions share sector 0.
      {"erase unused, difference before the reserved region", 4, 0x2000, around_reserved, reserved, true, 0x0200,
       {0, 1, 2, 3}},
      {"erase unused, difference after the reserved region", 4, 0x2000, around_reserved, reserved, true, 0x0A00,
       {0, 1, 2, 3}},
  };
  for (const SharedSectorCase& c : cases) {
    for (const bool read_back : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (read_back ? ", with the read-back" : ", without the read-back"));
      Lay(c.sectors, c.sector_size);
      for (const MemRegion& r : c.image) bench_->AddImage(r.start, r.end);
      bench_->FlashHoldsTheImage();
      // Reserved flash holds the handset's own data, not the image's.
      for (const MemRegion& r : c.reserved) std::fill(&bench_->loader.at(r.start), &bench_->loader.at(r.end) + 1, 0xAA);
      bench_->loader.at(c.changed) ^= 0x40;
      bench_->settings->reserved.Set(c.reserved);
      bench_->settings->erase_unused = c.erase_unused;
      bench_->settings->different_only = true;
      bench_->settings->verify_after = read_back;
      ASSERT_EQ(Program(), SUCCESS) << bench_->host.Log();
      EraseWhatTheOpensErased();

      EXPECT_EQ(OpenedSectors(), c.opened);
      for (const MemRegion& r : written_) {
        EXPECT_TRUE(bench_->FlashMatchesImage(r.start, r.end))
            << std::hex << "0x" << r.start << " - 0x" << r.end << "\n" << bench_->host.Log();
      }
      for (const MemRegion& r : c.reserved) EXPECT_FALSE(SentInto(r.start, r.end));
      ExpectProgressToEndAt100();
    }
  }
}

// Erase-unused writes the whole chip less the reserved regions; what the
// image does not cover is written as the window's 0xFF, the reserved sector
// is never opened.
TEST_F(SectorWalkTest, EraseUnusedWritesTheChipsLessTheReservedRegions) {
  Lay(4, 0x1000, 0xAA);
  bench_->AddImage(0x100, 0x1FF);
  bench_->settings->reserved.Set(std::vector<MemRegion>{{0x1000, 0x1FFF}});
  bench_->settings->erase_unused = true;
  ASSERT_EQ(Program(), SUCCESS) << bench_->host.Log();

  EXPECT_EQ(written_, (std::vector<MemRegion>{{0, 0xFFF}, {0x2000, 0x3FFF}}));
  EXPECT_EQ(bench_->loader.commands, (Commands{"SETP", "OPEN 0/0 0x11", "TXDT 0x00000000+4096", "CLOS 0", "OPEN 0/2 0x11",
                                         "TXDT 0x00002000+4096", "CLOS 2", "OPEN 0/3 0x11", "TXDT 0x00003000+4096",
                                         "CLOS 3", "DONE"}));
  EXPECT_TRUE(bench_->FlashMatchesImage(0x100, 0x1FF));
  EXPECT_EQ(bench_->loader.at(0x0FF), 0xFF);
  EXPECT_EQ(bench_->loader.at(0x200), 0xFF);
  EXPECT_EQ(bench_->loader.at(0x3FFF), 0xFF);
  EXPECT_EQ(bench_->loader.at(0x1000), 0xAA);
  EXPECT_EQ(bench_->loader.at(0x1FFF), 0xAA);
  EXPECT_TRUE(bench_->host.Logged("2 memory regions have to be flashed:\n"
                            "\t\t 1: 0x00000000 - 0x00000fff =       4096 Bytes\n"
                            "\t\t 2: 0x00002000 - 0x00003fff =       8192 Bytes\n"))
      << bench_->host.Log();
  ExpectProgressToEndAt100();
}

// The read-back after programming: every region the run wrote, in ranges
// that never cross a sector, after the last close and before "DONE". A weak
// cell the loader acknowledged ends the run with the difference and its
// range; nothing more is sent, so the handset is never told the run is done.
// The read-back posts a figure of its own, from its start.
struct ReadBackCase {
  const char* what;
  bool weak_cell;
  bool different_only;
  bool erase_unused;
  Commands tail;  // what follows the last write
  ResultCode result;
  const char* line;
  // The write's figure, then the read-back's own from its start.
  std::vector<std::uint32_t> progress;
};

TEST_F(SectorWalkTest, TheReadBackComparesWhatTheRunWroteBeforeDone) {
  const ReadBackCase cases[] = {
      {"a good flash", false, false, false,
       {"CLOS 2", "VRFY 0x00000100+3840", "VRFY 0x00001000+4096", "VRFY 0x00002000+256", "DONE"}, SUCCESS,
       "Read-back: OK\n", {46, 96, 100, 0, 46, 96, 100}},
      {"a weak cell in the second sector", true, false, false,
       {"CLOS 2", "VRFY 0x00000100+3840", "VRFY 0x00001000+4096"}, ERR_VERIFY_DIFFERENCE,
       "Read-back FAILED: flash differs from the image in 0x00001000 - 0x00001fff\n", {46, 96, 100, 0, 46}},
      {"different only, nothing to write", false, true, false,
       {"VRFY 0x00002000+256", "VRFY 0x00000100+3840", "VRFY 0x00001000+4096", "VRFY 0x00002000+256", "DONE"},
       SUCCESS, "Different Only: every sector already holds the image, nothing written\n", {46, 96, 100, 0, 46, 96, 100}},
      {"erase unused: the chip less the reserved sector", false, false, true,
       {"CLOS 3", "VRFY 0x00000000+4096", "VRFY 0x00002000+4096", "VRFY 0x00003000+4096", "DONE"}, SUCCESS,
       "Read-back: OK\n", {33, 66, 100, 0, 33, 66, 100}},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(4, 0x1000);
    bench_->AddImage(0x100, 0x20FF);
    if (c.different_only) bench_->FlashHoldsTheImage();
    if (c.weak_cell) bench_->loader.Weaken(0x1005);
    if (c.erase_unused) bench_->settings->reserved.Set(std::vector<MemRegion>{{0x1000, 0x1FFF}});
    bench_->settings->verify_after = true;
    bench_->settings->different_only = c.different_only;
    bench_->settings->erase_unused = c.erase_unused;
    const auto job = bench_->Job();
    ASSERT_EQ(ProgramFlash(*job), c.result) << bench_->host.Log();

    const Commands& sent = bench_->loader.commands;
    ASSERT_GE(sent.size(), c.tail.size());
    EXPECT_EQ(Commands(sent.end() - static_cast<std::ptrdiff_t>(c.tail.size()), sent.end()), c.tail);
    EXPECT_TRUE(bench_->host.Logged(c.line)) << bench_->host.Log();
    if (c.result == SUCCESS) {
      EXPECT_EQ(bench_->host.stages, (std::vector<JobStage>{JobStage::kProgramming, JobStage::kReadBack}));
      EXPECT_TRUE(job->host.facts.failure_cause.empty());
    } else {
      EXPECT_EQ(job->host.facts.failure_cause, "flash differs from the image in 0x00001000 - 0x00001fff");
    }
    EXPECT_EQ(bench_->host.progress, c.progress);
  }
}

// A USB handset checks what was written after every close but the last: one
// compare from the first chunk since the last check to the end of the last.
TEST_F(SectorWalkTest, AUsbHandsetChecksEachClosedSectorButTheLast) {
  Lay(3, 0x1000);
  bench_->AddImage(0x100, 0x28FF);
  bench_->layout.max_tx_size = 0x800;
  bench_->settings->usb_model = true;
  ASSERT_EQ(Program(), SUCCESS) << bench_->host.Log();
  EXPECT_EQ(bench_->loader.commands,
            (Commands{"SETP", "OPEN 0/0 0x13", "TXDT 0x00000100+2048", "TXDT 0x00000900+1792", "CLOS 0",
                      "VRFY 0x00000100+3840", "OPEN 0/1 0x11", "TXDT 0x00001000+2048", "TXDT 0x00001800+2048",
                      "CLOS 1", "VRFY 0x00001000+4096", "OPEN 0/2 0x13", "TXDT 0x00002000+2048",
                      "TXDT 0x00002800+256", "CLOS 2", "DONE"}));
  EXPECT_TRUE(bench_->FlashMatchesImage(0x100, 0x28FF));
  ExpectProgressToEndAt100();
}

// A USB handset's check compares what the run wrote, a run of consecutive
// chunks at a time: flash between two regions of a sector is not the
// image's and is not compared. A cell that never takes the image ends the
// job after five rewrites of its sector instead of rewriting it for ever.
TEST_F(SectorWalkTest, AUsbHandsetChecksWhatWasWrittenAndGivesUpOnFlashThatKeepsDiffering) {
  struct Case {
    const char* what;
    std::uint32_t weak;  // 0: none
    ResultCode result;
    int opens_of_sector_0;
    std::vector<std::string> checks;  // the VRFY commands of the first pass through sector 0
  } cases[] = {
      {"two regions with a gap in sector 0", 0, SUCCESS, 1, {"VRFY 0x00000100+256", "VRFY 0x00000800+256"}},
      {"a weak cell in the second region", 0x880, ERR_VERIFY_DIFFERENCE, 6,
       {"VRFY 0x00000100+256", "VRFY 0x00000800+256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Flash the image does not cover holds the handset's old bytes.
    Lay(2, 0x1000, 0xAA);
    bench_->AddImage(0x100, 0x1FF);
    bench_->AddImage(0x800, 0x8FF);
    bench_->AddImage(0x1000, 0x10FF);
    bench_->settings->usb_model = true;
    if (c.weak != 0) bench_->loader.Weaken(c.weak);
    ASSERT_EQ(Program(), c.result) << bench_->host.Log();

    const Commands& sent = bench_->loader.commands;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "OPEN 0/0 0x13"), c.opens_of_sector_0);
    const auto first_close = std::find(sent.begin(), sent.end(), "CLOS 0");
    ASSERT_NE(first_close, sent.end());
    Commands checks;
    for (auto it = first_close + 1; it != sent.end() && it->rfind("VRFY", 0) == 0; ++it) checks.push_back(*it);
    EXPECT_EQ(checks, c.checks);
    if (c.result == SUCCESS) {
      EXPECT_TRUE(bench_->FlashMatchesImage(0x100, 0x1FF) && bench_->FlashMatchesImage(0x800, 0x8FF) &&
                  bench_->FlashMatchesImage(0x1000, 0x10FF));
      ExpectProgressToEndAt100();
    } else {
      EXPECT_NE(bench_->host.Log().find("Flash still differs from the image in 0x00000800 - 0x000008ff after 5 rewrites"),
                std::string::npos)
          << bench_->host.Log();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "OPEN 0/1 0x13"), 0);
    }
  }
}

// Without the read-back a success means only that the loader acknowledged
// every chunk; the log says the check was left out.
TEST_F(SectorWalkTest, TheLogSaysWhenTheReadBackIsSkipped) {
  const char* const skipped = "Read-back skipped: Verify after download is off\n";
  for (const bool read_back : {false, true}) {
    SCOPED_TRACE(read_back ? "verify after on" : "verify after off");
    Lay(4, 0x1000);
    bench_->AddImage(0x100, 0x20FF);
    bench_->settings->verify_after = read_back;
    ASSERT_EQ(Program(), SUCCESS) << bench_->host.Log();
    EXPECT_EQ(bench_->host.Logged(skipped), !read_back) << bench_->host.Log();
    EXPECT_EQ(bench_->Count("VRFY 0x00000100+3840"), read_back ? 1 : 0);
    EXPECT_EQ(bench_->Count("DONE"), 1);
  }
}

}  // namespace
}  // namespace torvane
