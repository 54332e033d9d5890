/*
 * Opens, uses and closes one card. OpenCard takes a new driver handle from the factory and,
 * through OpenCardOnHandle, checks the version, scans for the 0x10B5/0x9050 cards, fetches the
 * chosen card's resources, registers them exclusively and matches its address spaces, closing
 * everything again on the first failure. ReadCardWord and WriteCardWord then move one 16-bit word,
 * either directly through the range the driver mapped or through a port transfer request on the
 * card's own handle.
 */
#include "tamarindll/tamarin_card.h"

#include <algorithm>

#include "tamarindll/tamarin_texts.h"

namespace tamarin {

bool DriverVersionAccepted(WdDriver& driver) {
  WdVersion version{};
  // Both a refused query and a reported version at or below kWdNewestRefusedVersion give false.
  return driver.Control(kWdVersion, &version, sizeof version) && version.version > kWdNewestRefusedVersion;
}

bool ScanCards(WdDriver& driver, WdScan* scan) {
  *scan = WdScan{};
  scan->vendor = kCardVendor;
  scan->device = kCardDevice;
  if (!driver.Control(kWdScanCards, scan, sizeof *scan)) {
    scan->count = 0;
    return false;
  }
  // The driver may count more cards than the record stores, so the count is bounded to what
  // scan->cards holds.
  scan->count = std::min<std::uint32_t>(scan->count, kWdMaxScanCards);
  return true;
}

namespace {

// The reason a card did not open, or nothing.
const char* OpenCardOnHandle(int index, TamarinCard& card) {
  if (!card.driver->Open()) return kTextOpenFailed;
  if (!DriverVersionAccepted(*card.driver)) return kTextBadVersion;

  WdScan scan;
  ScanCards(*card.driver, &scan);
  if (scan.count == 0) return kTextNoPciCard;
  // Each handle rescans, so an index picks the same card only while the scan order stays the same.
  if (index < 0 || static_cast<std::uint32_t>(index) >= scan.count) return kTextCardOutOfRange;

  WdCardInfo info{};
  info.location = scan.cards[index];
  // A refused request leaves no items, and the match below fails on them.
  card.driver->Control(kWdCardInfo, &info, sizeof info);
  card.location = info.location;
  card.registration.resources = info.resources;
  WdResources& resources = card.registration.resources;
  resources.item_count = std::min<std::uint32_t>(resources.item_count, kWdMaxItems);

  // Interrupt items are blanked before registration, so no interrupt is registered.
  for (std::uint32_t i = 0; i < resources.item_count; ++i) {
    if (resources.items[i].type == kWdItemInterrupt) resources.items[i].type = kWdItemNone;
  }

  card.registration.options = kWdRegisterExclusive;
  card.registration.location = card.location;
  if (!card.driver->Control(kWdCardRegister, &card.registration, sizeof card.registration)) {
    card.registration.card_handle = 0;
  }
  // A refused request and a card held elsewhere both end here with handle 0.
  if (card.registration.card_handle == 0) return kTextLocked;

  if (!MatchAddressSpaces(*card.driver, card.location, resources, &card.spaces)) return kTextMissingItems;
  return nullptr;
}

}  // namespace

std::unique_ptr<TamarinCard> OpenCard(int index, const WdDriverFactory& factory, std::string* failure) {
  auto card = std::make_unique<TamarinCard>();
  card->driver = factory();
  if (const char* text = OpenCardOnHandle(index, *card)) {
    *failure = text;
    CloseCard(*card);
    return nullptr;
  }
  return card;
}

void CloseCard(TamarinCard& card) {
  if (!card.driver) return;
  // Only a held registration is released; zeroing the handle keeps a second CloseCard from
  // releasing twice.
  if (card.registration.card_handle != 0) {
    card.driver->Control(kWdCardRelease, &card.registration, sizeof card.registration);
    card.registration.card_handle = 0;
  }
  card.driver->Close();
}

namespace {

// The resource item behind an active space.
const WdItem& SpaceItem(const TamarinCard& card, const AddressSpace& space) {
  return card.registration.resources.items[space.item];
}

constexpr std::uint32_t kWordBytes = 2;

}  // namespace

std::uint16_t ReadCardWord(TamarinCard& card, int space_index, std::uint32_t offset) {
  const AddressSpace& space = card.spaces[space_index];
  if (!space.active) return 0;
  const WdItem& item = SpaceItem(card, space);
  if (space.memory) {
    // A driver that did not map the range leaves no address to read.
    const std::uintptr_t mapped = MappedAddress(item);
    if (mapped == 0) return 0;
    // Volatile makes each call read the card's register rather than a cached value.
    return *reinterpret_cast<const volatile std::uint16_t*>(mapped + offset);
  }
  WdTransferBlock block{};
  // One 2-byte datum at the item's port plus offset; the driver returns it in block.data, and a
  // refused request reads as 0.
  block.record = WdTransfer{kWdReadWord, item.base + offset, kWordBytes, 1, 0, kWdTransferDataOffset};
  if (!card.driver->Control(kWdPortTransfer, &block.record, sizeof block.record)) return 0;
  return static_cast<std::uint16_t>(block.data);
}

void WriteCardWord(TamarinCard& card, int space_index, std::uint32_t offset, std::uint16_t value) {
  const AddressSpace& space = card.spaces[space_index];
  if (!space.active) return;
  const WdItem& item = SpaceItem(card, space);
  if (space.memory) {
    const std::uintptr_t mapped = MappedAddress(item);
    if (mapped == 0) return;
    *reinterpret_cast<volatile std::uint16_t*>(mapped + offset) = value;
    return;
  }
  WdTransferBlock block{};
  block.record = WdTransfer{kWdWriteWord, item.base + offset, kWordBytes, 1, 0, kWdTransferDataOffset};
  block.data = value;
  card.driver->Control(kWdPortTransfer, &block.record, sizeof block.record);
}

}  // namespace tamarin
