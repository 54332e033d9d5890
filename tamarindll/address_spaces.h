#pragma once
// Which resource item of a card each base address register maps, found by
// comparing the registers' contents (read from the card's configuration
// space) with the items' base addresses.

#include <array>
#include <cstdint>
#include <optional>

#include "tamarindll/wd_driver.h"
#include "tamarindll/wd_records.h"

namespace tamarin {

// BAR0-BAR5 and the expansion ROM register.
inline constexpr int kAddressSpaces = 7;
// The spaces the card's words live in.
inline constexpr int kInputSpace = 2;
inline constexpr int kOutputSpace = 4;

struct AddressSpace {
  std::uint32_t item = 0;       // index into the card's resource items
  std::uint32_t size_mask = 0;  // 2^k - 1 for the smallest 2^k not below the length
  std::uint32_t memory = 0;     // 1: memory-mapped, 0: I/O ports
  bool active = false;
};

using AddressSpaces = std::array<AddressSpace, kAddressSpaces>;

// Configuration space offset of register j (0-6).
std::uint32_t RegisterOffset(int j);

// The smallest 2^k - 1 that covers `length` bytes from a 2^k boundary.
std::uint32_t SizeMask(std::uint32_t length);

// Reads the 32-bit configuration word at `offset` of the card at `location`;
// nullopt when the driver refused.
std::optional<std::uint32_t> ReadConfigWord(WdDriver& driver, const WdLocation& location,
                                            std::uint32_t offset);

// Fills `spaces` from the memory and I/O items of `resources`; every other
// item type is passed over. A register that cannot be read matches nothing.
// True when at least one space is active.
bool MatchAddressSpaces(WdDriver& driver, const WdLocation& location, const WdResources& resources,
                        AddressSpaces* spaces);

}  // namespace tamarin
