#pragma once
// One opened card: its own driver handle, its registration (which holds the
// card against other programs until the card is closed) and the address
// spaces its words live in.

#include <cstdint>
#include <memory>
#include <string>

#include "tamarindll/address_spaces.h"
#include "tamarindll/wd_driver.h"
#include "tamarindll/wd_records.h"

namespace tamarin {

inline constexpr std::uint32_t kCardVendor = 0x10B5;
inline constexpr std::uint32_t kCardDevice = 0x9050;

struct TamarinCard {
  std::unique_ptr<WdDriver> driver;
  WdLocation location{};
  AddressSpaces spaces{};
  WdCardRegister registration{};
};

// Opens card `index` (counted from 0 among the cards the scan finds) on a
// new handle from `factory`. On failure returns nothing and sets `failure` to
// the text to show; whatever was opened or registered is released again.
std::unique_ptr<TamarinCard> OpenCard(int index, const WdDriverFactory& factory, std::string* failure);

// Releases the registration, if one is held, and closes the handle.
void CloseCard(TamarinCard& card);

// True when the driver's version query works and the driver is new enough.
bool DriverVersionAccepted(WdDriver& driver);

// Scans for the cards this library drives; `scan` gets the driver's answer
// with the count bounded by the record's capacity.
bool ScanCards(WdDriver& driver, WdScan* scan);

// The word at `offset` of address space `space` (0 when the space is not
// active), and the write of one.
std::uint16_t ReadCardWord(TamarinCard& card, int space, std::uint32_t offset);
void WriteCardWord(TamarinCard& card, int space, std::uint32_t offset, std::uint16_t value);

}  // namespace tamarin
