#include "job/model_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace torvane {
namespace {

std::vector<MemRegion> Reserved(const DownloadSettings& s) {
  return {s.reserved.view().begin(), s.reserved.view().end()};
}

TEST(ModelTable, NamedRowsFallbackAndUsb) {
  auto s = std::make_unique<DownloadSettings>();
  SelectModel(*s, "Yarrow_NAND_USB", false);
  EXPECT_EQ(s->model_family, 4u);
  EXPECT_TRUE(s->usb_model);
  EXPECT_EQ(Reserved(*s).back(), (MemRegion{0x28F00000, 0x30000000}));

  // A family-4 choice followed by one that matches nothing goes back to 0.
  SelectModel(*s, "Tessel_M1", false);
  EXPECT_EQ(s->model_family, 0u);
  EXPECT_FALSE(s->usb_model);
  EXPECT_EQ(Reserved(*s), (std::vector<MemRegion>{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}));
  SelectModel(*s, "Tessel_M1", true);
  EXPECT_EQ(Reserved(*s)[1], (MemRegion{0x8000, 0xDFFF}));

  // The earlier row wins when a name holds fragments of two; matching is case-sensitive.
  SelectModel(*s, "Tansy_Marl", false);
  EXPECT_EQ(s->model_family, 1u);
  SelectModel(*s, "marl_m1", false);
  EXPECT_EQ(s->model_family, 0u);
  SelectModel(*s, "Tansy_M1", false);
  EXPECT_EQ(s->model_family, 5u);
  EXPECT_EQ(s->reserved.count, 4u);
}

// The long ping goes with the fragment, whichever row the name selects.
TEST(ModelTable, VetchNamesWaitLongerForTheBootRom) {
  auto s = std::make_unique<DownloadSettings>();
  SelectModel(*s, "Vetch_M2", false);
  EXPECT_TRUE(s->long_boot_ping);
  EXPECT_EQ(s->model_family, 0u);
  EXPECT_EQ(Reserved(*s), (std::vector<MemRegion>{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}));
  SelectModel(*s, "Marl_Vetch", false);
  EXPECT_TRUE(s->long_boot_ping);
  EXPECT_EQ(s->model_family, 1u);
  SelectModel(*s, "vetch_M2", false);
  EXPECT_FALSE(s->long_boot_ping);
}

}  // namespace
}  // namespace torvane
