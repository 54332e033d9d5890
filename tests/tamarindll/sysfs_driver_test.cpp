// The Linux backend against a fake device tree: regular files stand in for
// the kernel's vendor, device, config, resource and resourceN files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/tamarindll.h"
#include "tamarindll/wd_driver.h"
#include "tamarindll/wd_records.h"
#include "tests/support/fake_pci_tree.h"

namespace tamarin {
namespace {

namespace fs = std::filesystem;

using torvane::test::FakePciTree;
using Bar = torvane::test::PciBar;

constexpr std::uint32_t kPlx = FakePciTree::kPlx, kPlx9050 = FakePciTree::kPlx9050;
constexpr int kInput = FakePciTree::kDioInput, kOutput = FakePciTree::kDioOutput;
// Input word on I/O ports (BAR2), output word in memory (BAR4), so one card
// takes both paths; a memory BAR5 above 4 GB, which no item can carry.
const std::vector<Bar> kDioBars = {{0xFEB00000, 128, false}, {0xE000, 128, true}, {0xE080, 32, true},
                                   {0, 0, false},            {0xFEB02000, 4096, false},
                                   {0x4000000000, 4096, false}};
// The name is the domain:bus:slot.function address that Register() gives as location {3, 4, 0}.
const std::string kCard = "0000:03:04.0";

class SysfsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A card with another vendor and device, so a scan filtered by vendor and device has to skip
    // it.
    tree.Add("0000:00:1f.0", 0x8086, 0x2918, {{0xF000, 32, true}}, 0);
    // The last argument is the interrupt line. The card-info test expects it back as the interrupt
    // item's base, 17.
    tree.Add(kCard, kPlx, kPlx9050, kDioBars, 17);
    // A second matching card, so the scan counts two and the library's search meets a card that
    // lacks items.
    tree.Add("0000:05:00.0", kPlx, kPlx9050, {}, 18);  // no address spaces at all
    // Dereferences the factory result without checking it, so every test assumes the fake tree was
    // accepted.
    factory = *SysfsDriverFactory(tree.devices().string());
  }

  // Each call makes a separate handle. Tests open two of them to act as two stations contending
  // for one card.
  std::unique_ptr<WdDriver> OpenHandle() {
    std::unique_ptr<WdDriver> driver = factory();
    EXPECT_TRUE(driver->Open());
    return driver;
  }

  // Card information and registration of kCard on `driver`; the handle, 0
  // when refused.
  std::uint32_t Register(WdDriver& driver, WdCardRegister* registration) {
    WdCardInfo info{};
    info.location = {3, 4, 0};
    // Card information supplies the resource list, and that list is copied whole into the
    // registration request.
    EXPECT_TRUE(driver.Control(kWdCardInfo, &info, sizeof info));
    *registration = WdCardRegister{};
    registration->options = kWdRegisterExclusive;
    registration->location = info.location;
    registration->resources = info.resources;
    // The result is ignored. Because the registration was zeroed beforehand, a refused request
    // leaves card_handle at 0.
    driver.Control(kWdCardRegister, registration, sizeof *registration);
    return registration->card_handle;
  }

  FakePciTree tree;
  WdDriverFactory factory;
};

TEST_F(SysfsDriverTest, ScanInformationAndConfigurationReads) {
  std::unique_ptr<WdDriver> driver = OpenHandle();
  WdVersion version{};
  ASSERT_TRUE(driver->Control(kWdVersion, &version, sizeof version));
  EXPECT_GT(version.version, kWdNewestRefusedVersion);

  WdScan scan{};
  scan.vendor = kPlx;
  scan.device = kPlx9050;
  ASSERT_TRUE(driver->Control(kWdScanCards, &scan, sizeof scan));
  // Only the two PLX 9050 cards match, listed bus 3 before bus 5.
  ASSERT_EQ(scan.count, 2u);
  EXPECT_EQ((std::vector<std::uint32_t>{scan.cards[0].bus, scan.cards[0].slot, scan.cards[0].function}),
            (std::vector<std::uint32_t>{3, 4, 0}));
  EXPECT_EQ((std::vector<std::uint32_t>{scan.cards[1].bus, scan.cards[1].slot, scan.cards[1].function}),
            (std::vector<std::uint32_t>{5, 0, 0}));

  WdCardInfo info{};
  info.location = scan.cards[0];
  ASSERT_TRUE(driver->Control(kWdCardInfo, &info, sizeof info));
  struct Expected {
    std::uint32_t type, resource, base, length;
  };
  // BAR3 (zero length) and BAR5 (above 4 GB) give no item. resource keeps the BAR index, so the
  // second memory item reports 4, not 3. The interrupt comes last and carries its line in base.
  const std::vector<Expected> items = {{kWdItemMemory, 0, 0xFEB00000, 128}, {kWdItemIo, 1, 0xE000, 128},
                                       {kWdItemIo, 2, 0xE080, 32},          {kWdItemMemory, 4, 0xFEB02000, 4096},
                                       {kWdItemInterrupt, 0, 17, 0}};
  ASSERT_EQ(info.resources.item_count, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WdItem& item = info.resources.items[i];
    EXPECT_EQ(item.type, items[i].type) << i;
    EXPECT_EQ(item.resource, items[i].resource) << i;
    EXPECT_EQ(item.base, items[i].base) << i;
    EXPECT_EQ(item.length, items[i].length) << i;
  }

  const auto config_word = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
    WdConfigReadBlock block{};
    // kWdConfigResultOffset tells the driver where inside the block to put the word, which is
    // block.result.
    block.record = {info.location, kWdConfigResultOffset, offset, kWdConfigBytes, kWdConfigReadFlag, 0};
    if (!driver->Control(kWdConfigRead, &block.record, sizeof block.record)) return std::nullopt;
    return block.result;
  };
  EXPECT_EQ(config_word(0x00), 0x905010B5u);
  // Offset 0x14 is BAR1 (0x10 + 4 × 1). The I/O space bit 0 is set, so 0xE000 reads as 0xE001.
  EXPECT_EQ(config_word(0x14), 0xE001u);
  // Offset 0x20 is BAR4 (0x10 + 4 × 4), the memory output space.
  EXPECT_EQ(config_word(0x20), 0xFEB02000u);
  EXPECT_EQ(config_word(0x40), std::nullopt);  // past the end of the file
}

TEST_F(SysfsDriverTest, PortTransfersNeedARegistrationAndStayInsideTheSpace) {
  std::unique_ptr<WdDriver> driver = OpenHandle();
  const auto transfer = [&](std::uint32_t command, std::uint32_t port, std::uint32_t bytes,
                            std::uint32_t data) -> std::optional<std::uint32_t> {
    WdTransferBlock block{};
    // kWdTransferDataOffset points the driver at block.data, which holds the value written and
    // receives the value read.
    block.record = {command, port, bytes, 1, 0, kWdTransferDataOffset};
    block.data = data;
    if (!driver->Control(kWdPortTransfer, &block.record, sizeof block.record)) return std::nullopt;
    return block.data;
  };
  // Port 0xE082 is offset 2 of BAR2 (0xE080, 32 ports), the input word's space.
  EXPECT_EQ(transfer(kWdWriteWord, 0xE082, 2, 0xBEEF), std::nullopt);  // not registered yet

  WdCardRegister registration;
  ASSERT_NE(Register(*driver, &registration), 0u);
  EXPECT_EQ(transfer(kWdWriteWord, 0xE082, 2, 0xBEEF), 0xBEEFu);
  EXPECT_EQ(tree.Word(kCard, kInput, 2), 0xBEEF);
  tree.SetWord(kCard, kInput, 0x1234);
  EXPECT_EQ(transfer(kWdReadWord, 0xE080, 2, 0), 0x1234u);
  // The byte at 0xE081 is the high half of the little-endian word 0x1234, which is 0x12.
  EXPECT_EQ(transfer(kWdReadByte, 0xE081, 1, 0), 0x12u);
  EXPECT_EQ(transfer(kWdReadWord, 0xE080, 1, 0), std::nullopt);  // the count must fit the command
  // 0xE09F is BAR2's last port (0xE080 + 32 − 1), so a two-byte read would reach 0xE0A0.
  EXPECT_EQ(transfer(kWdReadWord, 0xE09F, 2, 0), std::nullopt);  // runs past the space
  // A memory command is refused even at BAR4's base. Memory spaces are reached through the mapping
  // instead.
  EXPECT_EQ(transfer(kWdReadWord + kWdMemoryCommandStep, 0xFEB02000, 2, 0), std::nullopt);

  // The memory spaces are mapped into the program.
  const WdItem& output = registration.resources.items[3];
  // Item 3 is BAR4, the output space, per the item order checked above.
  ASSERT_NE(MappedAddress(output), 0u);
  *reinterpret_cast<volatile std::uint16_t*>(MappedAddress(output) + 6) = 0x0F0F;
  // The store at mapping offset 6 shows up at offset 6 of the output space's file.
  EXPECT_EQ(tree.Word(kCard, kOutput, 6), 0x0F0F);

  ASSERT_TRUE(driver->Control(kWdCardRelease, &registration, sizeof registration));
  // Release ends port access, just as before registration.
  EXPECT_EQ(transfer(kWdReadWord, 0xE080, 2, 0), std::nullopt);
}

TEST_F(SysfsDriverTest, ARegistrationHoldsTheCardAgainstASecondStation) {
  std::unique_ptr<WdDriver> first = OpenHandle();
  std::unique_ptr<WdDriver> second = OpenHandle();
  WdCardRegister held, refused;
  ASSERT_NE(Register(*first, &held), 0u);
  // The exclusive option makes the second handle's request fail while the first holds the card.
  EXPECT_EQ(Register(*second, &refused), 0u);
  first->Close();  // closing lets go of what the handle still holds
  EXPECT_NE(Register(*second, &refused), 0u);
  second->Close();

  // A registration that cannot reach a space lets go of the lock at once,
  // not when its handle closes.
  first = OpenHandle();
  // Removing the output space's file makes the next registration fail partway.
  const fs::path output = tree.Space(kCard, kOutput);
  const std::string bytes = FakePciTree::Read(output);
  fs::remove(output);
  EXPECT_EQ(Register(*first, &held), 0u);
  // Restores the file, so the second handle's success can only mean the failed registration
  // already released the lock.
  FakePciTree::Write(output, bytes);
  second = OpenHandle();
  EXPECT_NE(Register(*second, &refused), 0u);
}

TEST_F(SysfsDriverTest, TheLibraryOnTheFakeTree) {
  std::vector<std::string> shown;
  // The context pointer carries `shown`, so every library message is collected for the check
  // below.
  Tamarin_SetMessageHandler([](const char* text, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(text); },
                            &shown);
  // Points the library at the fake tree. Zero means the selection succeeded.
  ASSERT_EQ(Tamarin_SelectDriver(tree.Driver().c_str()), 0);
  EXPECT_EQ(Search_Tamarin(), 2);
  EXPECT_EQ(shown, std::vector<std::string>{"Card does not have all items expected for Tamarin\n"});
  EXPECT_EQ(Read_Tamarin(1), 0);

  tree.SetWord(kCard, kInput, 0x0081);
  EXPECT_EQ(Read_Tamarin(0), 0x0081);
  // The written value lands in the output space's word at offset 0, and DORead returns it.
  Write_Tamarin(0, 0x0400);
  EXPECT_EQ(tree.Word(kCard, kOutput), 0x0400);
  EXPECT_EQ(DORead_Tamarin(0), 0x0400);

  // Another station on the same machine is refused while this one holds the card.
  std::unique_ptr<WdDriver> other = OpenHandle();
  WdCardRegister registration;
  EXPECT_EQ(Register(*other, &registration), 0u);
  End_Tamarin();
  // End_Tamarin releases the library's registration, so the other handle can now take the card.
  EXPECT_NE(Register(*other, &registration), 0u);

  // Resets the library's global handler and driver so later tests start unconfigured.
  Tamarin_SetMessageHandler(nullptr, nullptr);
  Tamarin_SelectDriver(nullptr);
}

}  // namespace
}  // namespace tamarin
