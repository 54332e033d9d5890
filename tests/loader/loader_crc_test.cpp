#include "loader/loader_crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loader/fourcc.h"

namespace torvane {
namespace {

TEST(LoaderCrc32, KnownVectors) {
  EXPECT_EQ(LoaderCrc32(nullptr, 0), 1u);
  EXPECT_EQ(LoaderCrc32("abc", 3), 0xCBA7F2E7u);
}

TEST(LoaderCrc32, SlicedPathMatchesBytewiseDefinition) {
  // Reference: one table step per byte, as the loaders compute it.
  std::vector<std::uint8_t> data(1031);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::uint32_t ref = 1;
  for (std::uint8_t b : data) {
    std::uint32_t c = (ref ^ b) & 0xFF;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    ref = c ^ (ref >> 8);
  }
  EXPECT_EQ(LoaderCrc32(data.data(), data.size()), ref);
  // Split at an odd point: continuing gives the same value.
  const std::uint32_t head = LoaderCrc32(data.data(), 13);
  EXPECT_EQ(LoaderCrc32Update(head, data.data() + 13, data.size() - 13), ref);
}

TEST(FourCC, TravelsInTextOrder) {
  constexpr FourCC sync = MakeFourCC("sync");
  std::uint8_t wire[4];
  PutLe32(wire, sync);
  EXPECT_EQ(0, std::memcmp(wire, "sync", 4));
  EXPECT_EQ(GetLe32(wire), sync);
  EXPECT_EQ(FourCCText(sync), "sync");
  EXPECT_EQ(FourCCText(0x00FF2A41u), "A*..");
}

}  // namespace
}  // namespace torvane
