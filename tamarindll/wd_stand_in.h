#pragma once
// What the stand-ins for the card driver (the kernel's PCI devices, the
// simulated driver) share: taking a request apart by its code and checking
// its record's size, and the port transfer's datum.

#include <cstdint>
#include <optional>

#include "tamarindll/wd_driver.h"
#include "tamarindll/wd_records.h"

namespace tamarin {

class WdStandIn : public WdDriver {
 public:
  // Refused when the handle is not open, the code is unknown or the record
  // has the wrong size; else the request's own answer.
  bool Control(std::uint32_t code, void* record, std::uint32_t size) override;

 protected:
  virtual bool IsOpen() const = 0;
  virtual bool Version(WdVersion* r) = 0;
  virtual bool Scan(WdScan* r) = 0;
  virtual bool CardInfo(WdCardInfo* r) = 0;
  virtual bool Register(WdCardRegister* r) = 0;
  virtual bool Release(WdCardRegister* r) = 0;
  virtual bool ConfigRead(WdConfigRead* r) = 0;
  virtual bool Transfer(WdTransfer* r) = 0;
};

// An I/O port transfer the stand-ins carry out: its direction and width.
struct IoTransfer {
  bool write;
  std::uint32_t bytes;  // 1, 2 or 4
};

// The I/O transfer a record asks for; nothing for a memory command, a byte
// count that does not match the command, or more than one datum.
std::optional<IoTransfer> IoTransferOf(const WdTransfer& r);

// The datum behind a transfer record (where its data offset points), as a
// value of the transfer's width; and storing one there.
std::uint32_t TransferDatum(const WdTransfer& r);
void SetTransferDatum(WdTransfer* r, std::uint32_t value);

// Writes a configuration read's result where its record says.
void SetConfigResult(WdConfigRead* r, std::uint32_t value);

// `value` as `bytes` bytes in host order, and back.
void StoreHostBytes(std::uint32_t value, std::uint32_t bytes, void* to);
std::uint32_t LoadHostBytes(const void* from, std::uint32_t bytes);

}  // namespace tamarin
