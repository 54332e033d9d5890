#pragma once
// The requests the library sends to the card driver and their records, byte
// for byte. Each record is a run of 32-bit words in host order; its size is
// part of the request and must not change.
//
// Host addresses. The records were laid out for 32-bit hosts, so a pointer
// never fits a word on a 64-bit one. Where the driver writes a result for the
// library (the configuration word read, the port transfer's data word), the
// record carries the result's position as a byte offset from the record's own
// start, and the library keeps the result word directly behind the record in
// one block (WdConfigReadBlock, WdTransferBlock). The address at which the
// driver maps a memory range into the program travels in two words of its
// resource item, low half then high half (WdItem::mapped_low/high).

#include <cstddef>
#include <cstdint>

namespace tamarin {

// Device control codes.
inline constexpr std::uint32_t kWdVersion = 0x95382443;
inline constexpr std::uint32_t kWdScanCards = 0x9538243b;
inline constexpr std::uint32_t kWdCardInfo = 0x9538243f;
inline constexpr std::uint32_t kWdCardRegister = 0x95382523;
inline constexpr std::uint32_t kWdCardRelease = 0x953824af;
inline constexpr std::uint32_t kWdConfigRead = 0x9538246b;
inline constexpr std::uint32_t kWdPortTransfer = 0x9538240f;

// Drivers of this version or older are refused.
inline constexpr std::uint32_t kWdNewestRefusedVersion = 430;

struct WdVersion {
  std::uint32_t version;      // out
  char description[100];      // out, free text
};
static_assert(sizeof(WdVersion) == 104);

// Where a card sits on the bus. The stand-in drivers put the PCI domain in
// bits 8 and up of `bus`.
struct WdLocation {
  std::uint32_t bus;
  std::uint32_t slot;
  std::uint32_t function;
};
static_assert(sizeof(WdLocation) == 12);

inline constexpr std::size_t kWdMaxScanCards = 50;

struct WdScan {
  std::uint32_t vendor;       // in
  std::uint32_t device;       // in
  std::uint32_t count;        // out: cards found (at most kWdMaxScanCards listed)
  WdLocation cards[kWdMaxScanCards];  // out
};
static_assert(sizeof(WdScan) == 612);
static_assert(offsetof(WdScan, count) == 8);

// Resource item types.
inline constexpr std::uint32_t kWdItemNone = 0;
inline constexpr std::uint32_t kWdItemInterrupt = 1;
inline constexpr std::uint32_t kWdItemMemory = 2;
inline constexpr std::uint32_t kWdItemIo = 3;

// One resource of a card. The library reads type, base, length and the
// mapped address; `resource` and `transfer_address` belong to the driver.
struct WdItem {
  std::uint32_t type;
  std::uint32_t resource;          // stand-ins: the base address register (0-5)
  std::uint32_t base;              // bus address, I/O port, or interrupt number
  std::uint32_t length;            // bytes
  std::uint32_t transfer_address;  // memory: the address the driver itself uses
  std::uint32_t mapped_low;        // memory: mapped into the program, set by registration
  std::uint32_t mapped_high;
};
static_assert(sizeof(WdItem) == 28);

inline constexpr std::size_t kWdMaxItems = 20;

// The 141 words the card information request returns and registration takes.
struct WdResources {
  std::uint32_t item_count;
  WdItem items[kWdMaxItems];
};
static_assert(sizeof(WdResources) == 141 * 4);

struct WdCardInfo {
  WdLocation location;        // in
  WdResources resources;      // out
};
static_assert(sizeof(WdCardInfo) == 576);

// Registration options: the card is held for this registration alone.
inline constexpr std::uint32_t kWdRegisterExclusive = 1;

struct WdCardRegister {
  std::uint32_t card_handle;  // out: 0 when the card could not be registered
  std::uint32_t options;
  WdResources resources;      // in; out: memory items mapped
  WdLocation location;        // in
  std::uint32_t reserved[31];
};
static_assert(sizeof(WdCardRegister) == 708);

inline constexpr std::uint32_t kWdConfigBytes = 4;
inline constexpr std::uint32_t kWdConfigReadFlag = 1;

struct WdConfigRead {
  WdLocation location;
  std::uint32_t result_offset;  // where the result word is, from the record's start
  std::uint32_t offset;         // configuration space offset
  std::uint32_t bytes;          // kWdConfigBytes
  std::uint32_t read;           // kWdConfigReadFlag
  std::uint32_t reserved;
};
static_assert(sizeof(WdConfigRead) == 32);

// Port transfer commands for I/O spaces; memory spaces use the same plus
// kWdMemoryCommandStep.
inline constexpr std::uint32_t kWdReadByte = 20;
inline constexpr std::uint32_t kWdReadWord = 21;
inline constexpr std::uint32_t kWdReadDword = 22;
inline constexpr std::uint32_t kWdWriteByte = 23;
inline constexpr std::uint32_t kWdWriteWord = 24;
inline constexpr std::uint32_t kWdWriteDword = 25;
inline constexpr std::uint32_t kWdMemoryCommandStep = 20;

struct WdTransfer {
  std::uint32_t command;
  std::uint32_t port;
  std::uint32_t bytes;
  std::uint32_t transfers;      // always 1: one datum
  std::uint32_t options;        // always 0
  std::uint32_t data_offset;    // where the data word is, from the record's start
};
static_assert(sizeof(WdTransfer) == 24);

// A record with the word the driver writes its result into.
struct WdConfigReadBlock {
  WdConfigRead record;
  std::uint32_t result;
};
struct WdTransferBlock {
  WdTransfer record;
  std::uint32_t data;
};
inline constexpr std::uint32_t kWdConfigResultOffset = offsetof(WdConfigReadBlock, result);
inline constexpr std::uint32_t kWdTransferDataOffset = offsetof(WdTransferBlock, data);
static_assert(kWdConfigResultOffset == sizeof(WdConfigRead));
static_assert(kWdTransferDataOffset == sizeof(WdTransfer));

inline std::uintptr_t MappedAddress(const WdItem& item) {
  return static_cast<std::uintptr_t>((std::uint64_t{item.mapped_high} << 32) | item.mapped_low);
}
inline void SetMappedAddress(WdItem* item, const void* address) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  item->mapped_low = static_cast<std::uint32_t>(value);
  item->mapped_high = static_cast<std::uint32_t>(value >> 32);
}

}  // namespace tamarin
