/*
 * Builds the payloads of the flash loader's programming commands and hands each to FLSendCommand
 * with its own time-out; every word is written little-endian by PutLe32. FLCmdSetup packs the chip
 * table in the form the job's family traits choose. OpenSector, CloseSector and SendData each
 * describe one sector or one data range, and FLCmdDone sends an empty frame.
 */
#include "loader/flash_commands.h"

#include "loader/flash_loader_framing.h"
#include "loader/loader_crc.h"
#include "loader/loader_job.h"
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// One chip slot of the "SETP" payload in the family's form; the bytes it
// filled, 0 for a form without slots.
std::uint32_t PutSetupSlot(SetupForm form, const FlashDevice* d, std::uint8_t* at) {
  // A missing chip (null) still fills its slot, with zeros, so the slot size depends only on the
  // form. kOneWord puts the command set and the write algorithm in the top two nibbles, then the
  // manufacturer code's low byte at bit 16, and ORs in the device code as it is.
  switch (form) {
    case SetupForm::kOneWord:
      PutLe32(at, d == nullptr ? 0
                               : static_cast<std::uint32_t>(d->command_set & 0xF) << 28 |
                                     static_cast<std::uint32_t>(d->write_algorithm & 0xF) << 24 |
                                     (d->manufacturer_code & 0xFFu) << 16 | d->device_code);
      return 4;
    case SetupForm::kTwoWords:
    case SetupForm::kTwoWordsWidePage: {
      // The wide-page form moves the command set up to bit 12 and keeps 12 bits of the page buffer
      // size instead of 8; e.g. page_buffer_size 0x200 survives as 0x200 there but becomes 0 in
      // the narrow form.
      const bool wide = form == SetupForm::kTwoWordsWidePage;
      PutLe32(at, d == nullptr ? 0 : d->long_device_code);
      PutLe32(at + 4, d == nullptr ? 0
                                   : (d->manufacturer_code & 0xFFu) << 24 |
                                         static_cast<std::uint32_t>(d->write_algorithm & 0xFF) << 16 |
                                         static_cast<std::uint32_t>(d->command_set & 0xFF) << (wide ? 12 : 8) |
                                         (d->page_buffer_size & (wide ? 0xFFFu : 0xFFu)));
      return 8;
    }
    case SetupForm::kFirstWordOnly: break;
  }
  return 0;
}

}  // namespace

ResultCode FLCmdSetup(LoaderJob& job, std::uint32_t* first_word) {
  std::uint8_t payload[kSetupPayloadLong] = {};
  PutLe32(payload, kSetupFirstWord);
  std::uint32_t length = 4;
  // Slots past chip_count are not left out but sent as zero slots.
  for (std::uint32_t slot = 0; slot < kMaxFlashDevices; ++slot) {
    const FlashDevice* present = slot < job.flash.chip_count ? &job.flash.devices[slot] : nullptr;
    length += PutSetupSlot(job.traits().setup_form, present, payload + length);
  }
  job.host.PortLogOnly("Setup\n");
  job.host.ViewOnly("FLCmdSetup\n");
  std::uint8_t reply[4] = {};
  const ResultCode rc = FLSendCommand(job, kFlCmdSetup, length, payload, sizeof reply, reply, kSetupTimeoutMs);
  // *first_word is left as it was when the command fails.
  if (rc == SUCCESS && first_word != nullptr) *first_word = GetLe32(reply);
  return rc;
}

ResultCode FLCmdDone(LoaderJob& job) {
  job.host.PortLogOnly("Done\n");
  job.host.ViewOnly("FLCmdDone\n");
  return FLSendCommand(job, kFlCmdDone, 0, nullptr, 0, nullptr, kDoneTimeoutMs);
}

ResultCode OpenSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector, std::uint32_t address,
                      std::uint32_t size, std::uint32_t flags) {
  LogF(job.host, "OpenSector: %u/%u, 0x%08lx, %lu, 0x%02x\n", static_cast<unsigned>(chip),
       static_cast<unsigned>(sector), static_cast<ulong>(address), static_cast<ulong>(size),
       static_cast<unsigned>(flags));
  std::uint8_t payload[kOpenPayloadSize];
  // Chip in the high half, sector in the low half: chip 1, sector 3 gives 0x00010003.
  PutLe32(payload, chip << 16 | sector);
  PutLe32(payload + 4, address);
  PutLe32(payload + 8, size);
  PutLe32(payload + 12, flags);
  PutLe32(payload + 16, kOpenLastWord);
  return FLSendCommand(job, kFlCmdOpen, sizeof payload, payload, 0, nullptr, kOpenTimeoutMs);
}

ResultCode CloseSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector) {
  LogF(job.host, "CloseSector: %u/%u\n", static_cast<unsigned>(chip), static_cast<unsigned>(sector));
  std::uint8_t payload[4];
  // CLOS carries only the sector; the chip number goes into the log line alone.
  PutLe32(payload, sector);
  return FLSendCommand(job, kFlCmdClose, sizeof payload, payload, 0, nullptr, kCloseTimeoutMs);
}

ResultCode SendData(LoaderJob& job, std::uint32_t address, std::uint32_t length, std::span<const std::uint8_t> data) {
  LogF(job.host, "SendData: 0x%08lx - 0x%08lx\t", static_cast<ulong>(address), static_cast<ulong>(address + length - 1));
  // The size check comes before any payload is built, so a missing image range sends nothing on
  // the line.
  if (data.size() != length) {
    LogF(job.host, "No image data for 0x%08lx - 0x%08lx\n", static_cast<ulong>(address),
         static_cast<ulong>(address + length - 1));
    return ERR_RANGE_OUTSIDE_FLASH;
  }
  // The payload describes the data as one piece of the image window that
  // holds it.
  const int window = job.settings.firmware_image.FindWindow(address);
  std::uint8_t payload[kSendDataPayloadSize] = {};
  PutLe32(payload, address);
  PutLe32(payload + 4, length);
  PutLe32(payload + 8, 1);
  // The first four words give address, length, 1, and the window index in the high half with 1 in
  // the low half. Only the first piece descriptor is filled (1, offset 0, length, CRC over the
  // data); the second stays zero.
  PutLe32(payload + 12, static_cast<std::uint32_t>(window) << 16 | 1);
  PutLe32(payload + 16, 1);
  PutLe32(payload + 20, 0);
  PutLe32(payload + 24, length);
  PutLe32(payload + 28, LoaderCrc32(data.data(), length));
  // Passing `data` makes FLSendCommand write the image bytes after the frame.
  return FLSendCommand(job, kFlCmdTxdt, sizeof payload, payload, 0, nullptr, kSendDataTimeoutMs, data);
}

}  // namespace torvane
