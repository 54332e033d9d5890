// Which base address register each resource item lands in: I/O against
// memory registers, the flag bits below the address, the size masks.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tamarindll/address_spaces.h"
#include "tamarindll/wd_stand_in.h"

namespace tamarin {
namespace {

// Answers configuration reads from a table of registers and logs their
// offsets; refuses every other request and any register not in the table.
class ConfigSpaceDriver final : public WdDriver {
 public:
  explicit ConfigSpaceDriver(std::map<std::uint32_t, std::uint32_t> words) : words_(std::move(words)) {}
  bool Open() override { return true; }
  void Close() override {}
  // The offset is logged before any check, so refused reads also appear in reads; only a 4-byte
  // read with read set to 1 of a register in the table is answered.
  bool Control(std::uint32_t code, void* record, std::uint32_t size) override {
    if (code != kWdConfigRead || size != sizeof(WdConfigRead)) return false;
    auto* r = static_cast<WdConfigRead*>(record);
    reads.push_back(r->offset);
    const auto it = words_.find(r->offset);
    if (it == words_.end() || r->bytes != 4 || r->read != 1) return false;
    SetConfigResult(r, it->second);
    return true;
  }
  // Every offset asked for, in call order.
  std::vector<std::uint32_t> reads;

 private:
  std::map<std::uint32_t, std::uint32_t> words_;
};

// Fields not set here stay zero through the value-initialisation.
WdItem Item(std::uint32_t type, std::uint32_t base, std::uint32_t length) {
  WdItem item{};
  item.type = type;
  item.base = base;
  item.length = length;
  return item;
}

WdResources Resources(const std::vector<WdItem>& items) {
  WdResources resources{};
  // Items keep their vector order, so a matched space's item index is the item's position in the
  // vector.
  for (const WdItem& item : items) resources.items[resources.item_count++] = item;
  return resources;
}

// Configuration offsets of the first three base address registers and of the ROM register.
constexpr std::uint32_t kBar0 = 0x10, kBar1 = 0x14, kBar2 = 0x18, kRom = 0x30;

TEST(AddressSpacesTest, OneItemAgainstOneRegister) {
  struct Case {
    const char* what;
    WdItem item;
    std::uint32_t offset;  // the one register that holds a value; the others read 0
    std::uint32_t word;
    int space;             // -1: no match
  };
  const std::vector<Case> cases = {
      {"I/O register, I/O item", Item(kWdItemIo, 0xE080, 32), kBar2, 0xE081, 2},
      {"I/O register: bit 1 is a flag", Item(kWdItemIo, 0xE080, 32), kBar2, 0xE083, 2},
      {"I/O register: bit 2 is address", Item(kWdItemIo, 0xE084, 4), kBar2, 0xE085, 2},
      {"I/O register: bit 2 is address, not flag", Item(kWdItemIo, 0xE080, 4), kBar2, 0xE085, -1},
      {"memory register, memory item", Item(kWdItemMemory, 0xFEB01000, 4096), kBar2, 0xFEB01000, 2},
      {"memory register: bits 1-3 are flags", Item(kWdItemMemory, 0xFEB01000, 4096), kBar2, 0xFEB0100E, 2},
      {"memory register: bit 4 is address", Item(kWdItemMemory, 0xFEB01000, 16), kBar2, 0xFEB01010, -1},
      {"memory item never takes an I/O register", Item(kWdItemMemory, 0xE080, 32), kBar2, 0xE081, -1},
      {"I/O item never takes a memory register", Item(kWdItemIo, 0xE080, 32), kBar2, 0xE080, -1},
      {"the ROM register is the seventh", Item(kWdItemMemory, 0xFEC00000, 65536), kRom, 0xFEC00000, 6},
      {"an interrupt is no space", Item(kWdItemInterrupt, 0xE080, 0), kBar2, 0xE081, -1},
      {"a dropped interrupt is no space", Item(kWdItemNone, 0xFEB01000, 0), kBar2, 0xFEB01000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::uint32_t, std::uint32_t> words;
    // Every register the matcher may read answers, with 0 unless it is c.offset. For the second
    // case the word 0xE083 drops its two flag bits to give 0xE080, the item's base, so register 2
    // matches; in the fourth, 0xE085 gives 0xE084, which is not 0xE080, so nothing matches.
    for (int j = 0; j < kAddressSpaces; ++j) words[RegisterOffset(j)] = 0;
    words[c.offset] = c.word;
    ConfigSpaceDriver driver(words);
    AddressSpaces spaces;
    // The result is true exactly when a match is expected.
    EXPECT_EQ(MatchAddressSpaces(driver, WdLocation{}, Resources({c.item}), &spaces), c.space >= 0);
    for (int j = 0; j < kAddressSpaces; ++j) {
      // Exactly one register is active, the expected one, or none.
      EXPECT_EQ(spaces[j].active, j == c.space) << "register " << j;
    }
    if (c.space < 0) continue;
    // The only item has index 0.
    EXPECT_EQ(spaces[c.space].item, 0u);
    EXPECT_EQ(spaces[c.space].memory, c.item.type == kWdItemMemory ? 1u : 0u);
  }
}

TEST(AddressSpacesTest, ItemsTakeTheFirstFreeMatchingRegisterAndReadOnlyFreeOnes) {
  // Two I/O items with one address, as a card mirroring its ports would give:
  // the first takes BAR1, the second passes it over for BAR2.
  ConfigSpaceDriver driver({{kBar0, 0xFEB00000}, {kBar1, 0xE001}, {kBar2, 0xE001}});
  const WdResources resources =
      Resources({Item(kWdItemIo, 0xE000, 128), Item(kWdItemIo, 0xE000, 128), Item(kWdItemMemory, 0xFEB00000, 128)});
  AddressSpaces spaces;
  ASSERT_TRUE(MatchAddressSpaces(driver, WdLocation{3, 4, 0}, resources, &spaces));
  EXPECT_EQ(spaces[1].item, 0u);
  EXPECT_EQ(spaces[2].item, 1u);
  EXPECT_EQ(spaces[0].item, 2u);
  EXPECT_EQ(spaces[0].memory, 1u);
  // The first item reads BAR0 (memory, passed over), then BAR1 and matches; the second reads BAR0,
  // skips the taken BAR1 without reading it and matches BAR2; the third reads BAR0 and matches.
  EXPECT_EQ(driver.reads, (std::vector<std::uint32_t>{kBar0, kBar1, kBar0, kBar2, kBar0}));
}

TEST(AddressSpacesTest, RefusedReadsMatchNothing) {
  ConfigSpaceDriver driver({});
  AddressSpaces spaces;
  EXPECT_FALSE(MatchAddressSpaces(driver, WdLocation{}, Resources({Item(kWdItemMemory, 0, 4096)}), &spaces));
  // Each refused read moves on to the next register, so one item reads all kAddressSpaces
  // registers once.
  EXPECT_EQ(driver.reads.size(), static_cast<std::size_t>(kAddressSpaces));
}

TEST(AddressSpacesTest, SizeMaskCoversTheLength) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 3}, {128, 127}, {129, 255}, {4096, 4095},
      {0x80000000, 0x7FFFFFFF}, {0x80000001, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
  // The mask is length - 1 with every bit below its top bit set: 129 gives 128 and then 255, and 4
  // gives 3; lengths 0 and 1 give 0.
  for (const auto& [length, mask] : cases) EXPECT_EQ(SizeMask(length), mask) << "length " << length;

  ConfigSpaceDriver driver({{kBar0, 0xE001}});
  AddressSpaces spaces;
  ASSERT_TRUE(MatchAddressSpaces(driver, WdLocation{}, Resources({Item(kWdItemIo, 0xE000, 129)}), &spaces));
  // The matched space takes the item's mask: length 129 gives 255.
  EXPECT_EQ(spaces[0].size_mask, 255u);
}

}  // namespace
}  // namespace tamarin
