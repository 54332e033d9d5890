#include "tamarindll/wd_stand_in.h"

#include <cstring>

namespace tamarin {

namespace {

template <typename Record>
Record* As(void* record, std::uint32_t size) {
  // Only an exact size match passes; any other size yields nullptr, so Control returns false
  // before a handler reads the record.
  return size == sizeof(Record) ? static_cast<Record*>(record) : nullptr;
}

// The offset counts bytes from the record's start: kWdTransferDataOffset, 24, reaches the data
// word of a WdTransferBlock.
std::uint8_t* Behind(void* record, std::uint32_t offset) { return static_cast<std::uint8_t*>(record) + offset; }
const std::uint8_t* Behind(const void* record, std::uint32_t offset) {
  return static_cast<const std::uint8_t*>(record) + offset;
}

}  // namespace

bool WdStandIn::Control(std::uint32_t code, void* record, std::uint32_t size) {
  if (!IsOpen()) return false;
  switch (code) {
    case kWdVersion:
      if (auto* r = As<WdVersion>(record, size)) return Version(r);
      break;
    case kWdScanCards:
      if (auto* r = As<WdScan>(record, size)) return Scan(r);
      break;
    case kWdCardInfo:
      if (auto* r = As<WdCardInfo>(record, size)) return CardInfo(r);
      break;
    case kWdCardRegister:
      if (auto* r = As<WdCardRegister>(record, size)) return Register(r);
      break;
    case kWdCardRelease:
      // Release takes the same record layout as registration.
      if (auto* r = As<WdCardRegister>(record, size)) return Release(r);
      break;
    case kWdConfigRead:
      if (auto* r = As<WdConfigRead>(record, size)) return ConfigRead(r);
      break;
    case kWdPortTransfer:
      if (auto* r = As<WdTransfer>(record, size)) return Transfer(r);
      break;
    default:
      break;
  }
  return false;
}

std::optional<IoTransfer> IoTransferOf(const WdTransfer& r) {
  // Only the I/O commands 20 to 25 with one datum pass; memory commands, 40 to 45, yield nothing.
  if (r.command < kWdReadByte || r.command > kWdWriteDword || r.transfers != 1) return std::nullopt;
  // Command 24 is a write because it is at least 23, and (24-20)%3 = 1 gives 1<<1 = 2 bytes;
  // command 22 gives 2%3 = 2, so 4 bytes.
  const IoTransfer transfer{r.command >= kWdWriteByte, 1u << ((r.command - kWdReadByte) % 3)};
  if (r.bytes != transfer.bytes) return std::nullopt;
  return transfer;
}

// Any width other than 1 or 2 stores all four bytes.
void StoreHostBytes(std::uint32_t value, std::uint32_t bytes, void* to) {
  if (bytes == 1) {
    const auto v = static_cast<std::uint8_t>(value);
    std::memcpy(to, &v, 1);
  } else if (bytes == 2) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(to, &v, 2);
  } else {
    std::memcpy(to, &value, 4);
  }
}

std::uint32_t LoadHostBytes(const void* from, std::uint32_t bytes) {
  if (bytes == 1) {
    std::uint8_t v;
    std::memcpy(&v, from, 1);
    return v;
  }
  if (bytes == 2) {
    std::uint16_t v;
    std::memcpy(&v, from, 2);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, from, 4);
  return v;
}

std::uint32_t TransferDatum(const WdTransfer& r) {
  std::uint32_t value;
  // A full 32-bit word is copied whatever the transfer's width.
  std::memcpy(&value, Behind(&r, r.data_offset), sizeof value);
  return value;
}

void SetTransferDatum(WdTransfer* r, std::uint32_t value) {
  std::memcpy(Behind(r, r->data_offset), &value, sizeof value);
}

void SetConfigResult(WdConfigRead* r, std::uint32_t value) {
  std::memcpy(Behind(r, r->result_offset), &value, sizeof value);
}

}  // namespace tamarin
