/*
 * Works out which base address register of a PCI card belongs to each memory or I/O resource item
 * the driver reports. It reads each register's word from configuration space through the driver
 * and compares the address bits with the item's base. ReadConfigWord packs one configuration read
 * into a driver control call. RegisterOffset gives a register's place in configuration space, and
 * SizeMask turns an item's length into a power-of-two mask.
 */
#include "tamarindll/address_spaces.h"

#include <algorithm>
#include <bit>

namespace tamarin {

namespace {

constexpr std::uint32_t kFirstBarOffset = 0x10;
constexpr std::uint32_t kRomBarOffset = 0x30;
constexpr int kRomRegister = 6;

// Bit 0 of a base address register tells I/O (1) from memory (0); below the
// address an I/O register has 2 flag bits, a memory register 4.
constexpr std::uint32_t kIoRegisterBit = 0x1;
constexpr std::uint32_t kIoFlagMask = 0x3;
constexpr std::uint32_t kMemoryFlagMask = 0xF;

}  // namespace

std::uint32_t RegisterOffset(int j) {
  // Register 2 is at 0x10 + 8 = 0x18; register 6, the ROM register, is at 0x30 rather than right
  // after BAR5's 0x24.
  return j == kRomRegister ? kRomBarOffset : kFirstBarOffset + 4 * static_cast<std::uint32_t>(j);
}

std::uint32_t SizeMask(std::uint32_t length) {
  // A length of 24 gives bit_ceil 32 and mask 0x1F, and a length of 0 gives 0. Widening to 64 bits
  // turns a length such as 0x80000001 into 0xFFFFFFFF without overflow.
  return static_cast<std::uint32_t>(std::bit_ceil(std::uint64_t{length}) - 1);
}

std::optional<std::uint32_t> ReadConfigWord(WdDriver& driver, const WdLocation& location,
                                            std::uint32_t offset) {
  WdConfigReadBlock block{};
  block.record.location = location;
  block.record.result_offset = kWdConfigResultOffset;
  block.record.offset = offset;
  block.record.bytes = kWdConfigBytes;
  block.record.read = kWdConfigReadFlag;
  if (!driver.Control(kWdConfigRead, &block.record, sizeof block.record)) return std::nullopt;
  return block.result;
}

bool MatchAddressSpaces(WdDriver& driver, const WdLocation& location, const WdResources& resources,
                        AddressSpaces* spaces) {
  spaces->fill(AddressSpace{});
  // The count is clamped so that a reported item_count larger than the array never indexes past
  // items.
  const std::uint32_t count = std::min<std::uint32_t>(resources.item_count, kWdMaxItems);
  for (std::uint32_t i = 0; i < count; ++i) {
    const WdItem& item = resources.items[i];
    if (item.type != kWdItemMemory && item.type != kWdItemIo) continue;
    const bool memory_item = item.type == kWdItemMemory;
    for (int j = 0; j < kAddressSpaces; ++j) {
      AddressSpace& space = (*spaces)[j];
      // A register already matched is passed over, and the break below stops at the first match,
      // so a register and an item pair up at most once.
      if (space.active) continue;
      const std::optional<std::uint32_t> word = ReadConfigWord(driver, location, RegisterOffset(j));
      if (!word) continue;
      const bool io_register = (*word & kIoRegisterBit) != 0;
      if (io_register == memory_item) continue;
      // For example, the I/O word 0xE001 gives 0xE000, and the memory word 0xFEB00008 gives
      // 0xFEB00000.
      const std::uint32_t address = *word & ~(io_register ? kIoFlagMask : kMemoryFlagMask);
      if (address != item.base) continue;
      space = AddressSpace{i, SizeMask(item.length), memory_item ? 1u : 0u, true};
      break;
    }
  }
  return std::any_of(spaces->begin(), spaces->end(), [](const AddressSpace& s) { return s.active; });
}

}  // namespace tamarin
