/*
 * Takes over the link from the boot loader talk and fills the job's flash layout from the flash
 * loader's "INFO" reply. RunHandover runs one fixed sequence: contact by "*", a sync, "INFO" with
 * retries, the version and transfer limits, chip identification through the chip types file, then
 * a baud change when the target rate is not the handover rate. The per-family entry points differ
 * only in the HandoverTraits they pass, which set the reply layout, the chip code form, the
 * minimum version and the log texts. TakeLoaderFacts resets job.flash, so it must run before
 * IdentifyChips, which fills the device table and totals.
 */
#include "loader/flash_loader_handover.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "image/flash_chip_type.h"
#include "image/flash_range.h"
#include "image/size_text.h"
#include "loader/download_link.h"
#include "loader/flash_loader_framing.h"
#include "loader/link_io.h"
#include "loader/loader_job.h"
#include "loader/step_retry.h"
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;
using Clock = std::chrono::steady_clock;

// One detected chip as the reply describes it.
struct ChipCodes {
  std::uint32_t manufacturer[3] = {};  // AMD, Intel, NAND
  std::uint32_t device[3] = {};
  // The chip's base address: the last word of its slot in the reply.
  std::uint32_t start = 0;
};

// Reads slot `slot` of the "INFO" reply; only the first `v.candidates` entries of the arrays are
// filled, the rest stay zero.
ChipCodes DecodeChip(const HandoverTraits& v, const std::uint8_t* reply, std::uint32_t slot) {
  auto word = [&](std::uint32_t index) { return GetLe32(reply + 4 * index); };
  ChipCodes chip;
  // Word 0 holds the version and word 1 the chip count, so slot 0 starts at word 2 and each slot
  // spans words_per_chip words.
  const std::uint32_t first = 2 + v.words_per_chip * slot;
  for (std::uint32_t k = 0; k < v.candidates; ++k) {
    if (v.info_codes == InfoChipCodes::kPairs) {
      chip.manufacturer[k] = (word(first + 2 * k) >> 16) & 0xFF;
      chip.device[k] = word(first + 2 * k + 1);
    } else {
      const std::uint32_t w = word(first + k);
      chip.manufacturer[k] = (w >> 16) & 0xFF;
      // Packed words carry the manufacturer in bits 16..23 and the device in the low 16 bits; e.g.
      // 0x00120034 gives 0x12/0x0034, or device 0x00340000 in the shifted form.
      chip.device[k] = v.info_codes == InfoChipCodes::kPacked ? (w & 0xFFFF) : (w & 0xFFFF) << 16;
    }
  }
  chip.start = word(first + v.words_per_chip - 1);
  return chip;
}

// Sends "*" until the flash loader answers "#" and its UART letter.
ResultCode MakeContact(LoaderJob& job) {
  WorkerContext& host = job.host;
  DownloadLink& link = host.link();
  // Each Receive waits at most this long, so the loop keeps sending "*" every few milliseconds
  // until the 5 s deadline.
  link.SetReadTimeout(kFlContactReadTimeoutMs);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kFlContactTimeoutMs);
  // What came instead of "#A" or "#B", for the cause.
  bool answered = false;
  int letter = -1;
  while (Clock::now() <= deadline) {
    SendAll(link, &kFlContact, 1);
    std::uint8_t byte = 0;
    if (link.Receive(&byte, 1) == 1) {
      answered = true;
      PortLogF(host, "FL_PONG => %c\n", byte);
      // Only a "#" makes the next byte count as the UART letter; any other byte just sends another
      // "*".
      if (byte == kFlPong && link.Receive(&byte, 1) == 1) {
        PortLogF(host, "After Pong -> %c\n", byte);
        if (byte == 'A' || byte == 'B') {
          job.uart_index = byte == 'A' ? 0 : 1;
          return SUCCESS;
        }
        letter = byte;
      }
    }
    // Checked once per round, so a stop is noticed within about one read time-out.
    if (host.AbortRequested()) return ERR_ABORT;
  }
  const unsigned seconds = kFlContactTimeoutMs / 1000;
  // The cause names the most specific failure seen: a wrong letter, then answers other than "#",
  // then silence.
  if (letter >= 0) {
    host.facts.failure_cause = Format("the flash loader named UART %s (expected A or B)",
                                      std::isprint(letter) ? Format("'%c'", letter).c_str()
                                                           : Format("0x%02x", static_cast<unsigned>(letter)).c_str());
  } else if (answered) {
    host.facts.failure_cause =
        Format("the flash loader's answers to contact (\"*\") were not \"#\" in %u s", seconds);
  } else {
    host.facts.failure_cause = Format("the flash loader did not answer contact (\"*\") in %u s", seconds);
  }
  return ERR_PROTOCOL;
}

// Fills the 36-byte "INFO" payload: a count word, then four slots of base and size word; slots
// past flash_count are zero.
void BuildInfoPayload(const LoaderJob& job, std::uint8_t* payload) {
  const PlatformDef& def = job.settings.platform;
  // Without a chip description the loader is told of no entries, though the slots are still
  // filled.
  const std::uint32_t entries = def.chip_description ? def.flash_count : 0;
  PutLe32(payload, entries);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const PlatformFlashEntry& e = def.flash[i];
    const bool used = i < def.flash_count;
    PutLe32(payload + 4 + 8 * i, used ? e.base : 0);
    // Size in MiB in the high half, index in the low byte: 16 MiB at index 1 gives 0x00100001.
    PutLe32(payload + 8 + 8 * i, used ? ((e.size >> 20) << 16 | (e.index & 0xFF)) : 0);
  }
}

void LogSpeeds(LoaderJob& job) {
  std::string line = "Mobile transfer speeds: ";
  for (std::uint32_t speed : job.flash.speeds) {
    // A zero speed ends the list and drops the comma after the speed before it.
    if (speed == 0) {
      line.pop_back();
      break;
    }
    line += Format(" %lu,", static_cast<ulong>(speed));
  }
  job.host.WriteLine(line);
  job.host.PortLogOnly("\n");
}

// Prints the raw detection codes; the plain variant shows 4-digit device codes, the others 8
// digits, and only the Sorrel and NAND variants show the third candidate.
void LogDetection(LoaderJob& job, const HandoverTraits& v, const ChipCodes& c) {
  WorkerContext& host = job.host;
  const auto m = [&](int k) { return static_cast<unsigned>(c.manufacturer[k]); };
  switch (v.variant) {
    case HandoverVariant::kPlain:
      LogF(host, "AMD:0x%02x/0x%04x, Intel:0x%02x/0x%04x\n", m(0), static_cast<unsigned>(c.device[0]), m(1),
           static_cast<unsigned>(c.device[1]));
      break;
    case HandoverVariant::kMarl:
    case HandoverVariant::kFenn:
      LogF(host, "AMD:0x%02x/0x%08lx, Intel:0x%02x/0x%08lx\n", m(0), static_cast<ulong>(c.device[0]), m(1),
           static_cast<ulong>(c.device[1]));
      break;
    case HandoverVariant::kSorrel:
      LogF(host, "AMD:0x%02x/0x%08lx, Intel:0x%02x/0x%08lx\n, NAND:0x%02x/0x%08x", m(0),
           static_cast<ulong>(c.device[0]), m(1), static_cast<ulong>(c.device[1]), m(2),
           static_cast<unsigned>(c.device[2]));
      break;
    case HandoverVariant::kNand:
      LogF(host, "AMD:0x%02x/0x%08x, Intel:0x%02x/0x%08x, NAND:0x%02x/0x%08x", m(0), static_cast<unsigned>(c.device[0]),
           m(1), static_cast<unsigned>(c.device[1]), m(2), static_cast<unsigned>(c.device[2]));
      break;
  }
}

// Same codes as LogDetection, with the NAND variant written through ViewF with padding between
// entries.
void LogUnknownChip(LoaderJob& job, const HandoverTraits& v, const ChipCodes& c) {
  WorkerContext& host = job.host;
  const auto m = [&](int k) { return static_cast<unsigned>(c.manufacturer[k]); };
  const auto d = [&](int k) { return static_cast<ulong>(c.device[k]); };
  switch (v.variant) {
    case HandoverVariant::kPlain:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%04x, 0x%02x/0x%04x\n", m(0), static_cast<unsigned>(c.device[0]), m(1),
           static_cast<unsigned>(c.device[1]));
      break;
    case HandoverVariant::kMarl:
    case HandoverVariant::kFenn:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%08lx, 0x%02x/0x%08lx\n", m(0), d(0), m(1), d(1));
      break;
    case HandoverVariant::kSorrel:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%08lx, 0x%02x/0x%08lx, 0x%02x/0x%08lx\n", m(0), d(0), m(1), d(1), m(2),
           d(2));
      break;
    case HandoverVariant::kNand: {
      const std::string blanks(102, ' ');
      ViewF(host, "@@Unknown Flash Chip: 0x%02x/0x%08lx,%s0x%02x/0x%08lx,%s0x%02x/0x%08lx", m(0), d(0), blanks.c_str(),
            m(1), d(1), blanks.c_str(), m(2), d(2));
      break;
    }
  }
}

// Finds the chip's type among its candidates (AMD as amd, Intel as intel,
// NAND as nand) and fills the job's device record; false when none fits.
bool IdentifyChip(LoaderJob& job, const HandoverTraits& v, const ChipCodes& c, std::uint32_t index) {
  const std::string& dir = job.settings.program_dir;
  const std::uint32_t kinds[] = {FlashChipType::kAmd, FlashChipType::kIntel, FlashChipType::kNand};
  // The short form looks the chip up by a 16-bit device code, the others by the full 32-bit code.
  const bool short_codes = v.chip_codes == ChipCodeForm::kShort16;
  for (std::uint32_t k = 0; k < v.candidates; ++k) {
    const auto manufacturer = static_cast<std::uint16_t>(c.manufacturer[k]);
    const FlashChipType type = short_codes
                                   ? FlashChipType(dir, job.family, manufacturer, static_cast<std::uint16_t>(c.device[k]))
                                   : FlashChipType(dir, job.family, manufacturer, c.device[k]);
    // Candidate k must resolve to its own kind (AMD, Intel, NAND in that order); the first
    // candidate that does wins.
    if (type.valid == 0 || type.kind != kinds[k]) continue;

    FlashDevice& dev = job.flash.devices[index];
    dev.manufacturer_code = type.manufacturer_code;
    dev.device_code = type.device_code;
    dev.command_set = static_cast<std::uint16_t>(type.kind);
    dev.write_algorithm = static_cast<std::uint16_t>(type.write_method);
    if (!short_codes) {
      dev.long_device_code = type.long_device_code;
      dev.page_buffer_size = type.page_buffer_size;
    }
    // Undoes the shift DecodeChip applied, so the stored code is the 16-bit one.
    if (v.info_codes == InfoChipCodes::kPackedShifted) dev.device_code = static_cast<std::uint16_t>(c.device[k] >> 16);
    // Boundaries include both ends: {0, 0x10000, 0x20000} gives 2 sectors and a last address of
    // base + 0x1FFFF; base_address was set by IdentifyChips before this call.
    dev.sector_count = type.boundary_count - 1;
    dev.last_address = dev.base_address + type.boundaries[dev.sector_count] - 1;
    std::copy(type.boundaries.begin(), type.boundaries.begin() + type.boundary_count, dev.boundaries.begin());

    const std::uint32_t bytes = dev.last_address - dev.base_address + 1;
    // The totals add up across chips; they start at zero only because TakeLoaderFacts reset the
    // layout.
    job.flash.total_sectors += dev.sector_count;
    job.flash.total_bytes += bytes;
    const unsigned shown_code = short_codes ? type.device_code : type.long_device_code;
    LogF(job.host, "0x%02x/0x%04x: %s (%s in %u sectors)\n", static_cast<unsigned>(type.manufacturer_code), shown_code,
         type.description.c_str(), SizeText(bytes).c_str(), static_cast<unsigned>(dev.sector_count));
    return true;
  }
  return false;
}

// "INFO" with retries; every failure is followed by a sync, the last one
// too, and a stop turns the sync's wait into ERR_ABORT.
ResultCode QueryInfo(LoaderJob& job, const HandoverTraits& v, std::uint8_t* reply) {
  LogF(job.host, "Querying device information\n");
  std::uint8_t payload[kFlInfoPayloadSize];
  BuildInfoPayload(job, payload);
  const RetryRules rules{.attempts = kFlInfoAttempts,
                         .final_results = {},
                         .resync = FLSync,
                         .resync_after_last = true,
                         .resync_abort_ends = true,
                         .stop_check_after_resync = true,
                         .on_resync_failure = ResyncFailure::kProtocolError,
                         .give_up_result = std::nullopt};
  return RetryStep(job, rules, [&] {
    // Cleared before each attempt so a length left from an earlier attempt is not reported again.
    job.mismatched_reply_length = 0;
    const ResultCode rc =
        FLSendCommand(job, kFlCmdInfo, kFlInfoPayloadSize, payload, v.info_reply_size, reply, v.info_timeout_ms);
    // Each family's flash loader has its own INFO reply length: a mismatch
    // almost always means a platform of another family than the handset's.
    if (job.mismatched_reply_length != 0) {
      LogF(job.host, "The handset's INFO reply (%lu bytes) does not match the platform's family %u (%lu bytes)\n",
           static_cast<ulong>(job.mismatched_reply_length), static_cast<unsigned>(job.family),
           static_cast<ulong>(v.info_reply_size));
    }
    return rc;
  });
}

// Version, sizes and speeds of the reply: stored in the job and logged; an
// old flash loader is refused.
ResultCode TakeLoaderFacts(LoaderJob& job, const HandoverTraits& v, const std::uint8_t* reply) {
  WorkerContext& host = job.host;
  auto word = [&](std::uint32_t index) { return GetLe32(reply + 4 * index); };
  // Version in word 0: 0x0000020A reads as V2.10 and is stored as 0x020A.
  const std::uint32_t major = (word(0) >> 8) & 0xFF;
  const std::uint32_t minor = word(0) & 0xFF;
  // The limits follow all four chip slots, whatever the chip count: max TX, max RX, then the
  // speeds.
  const std::uint32_t tail = 2 + 4 * v.words_per_chip;
  FlashLayout& flash = job.flash;
  // Wipes everything from an earlier run, including devices and totals, before the reply is taken.
  flash = FlashLayout{};
  flash.max_tx_size = word(tail);
  flash.max_rx_size = word(tail + 1);
  for (std::uint32_t s = 0; s < kTransferSpeedCount; ++s) flash.speeds[s] = word(tail + 2 + s);
  job.loader_version = major << 8 | minor;
  // Stored before the minimum check, so a refused loader's version still reaches the job facts.
  host.facts.loader_version = job.loader_version;

  LogF(host, "%s: V%u.%u\n", v.version_name, static_cast<unsigned>(major), static_cast<unsigned>(minor));
  const LoaderVersion& min = v.min_version;
  // Compared as major then minor: with a minimum of 2.5, 2.4 is refused and 3.0 passes.
  if (major < min.major || (major == min.major && minor < min.minor)) {
    LogF(host, "Legacy flash loader detected. (%u.%u < %u.%u) Unable to continue.\n", static_cast<unsigned>(major),
         static_cast<unsigned>(minor), static_cast<unsigned>(min.major), static_cast<unsigned>(min.minor));
    return ERR_LEGACY_LOADER;
  }
  LogF(host, "Max. TX/RX size: %lu/%lu\n", static_cast<ulong>(flash.max_tx_size), static_cast<ulong>(flash.max_rx_size));
  LogSpeeds(job);
  return SUCCESS;
}

// The chips of the reply: their detection lines, then each identified
// through the chip types file into the job's device table.
ResultCode IdentifyChips(LoaderJob& job, const HandoverTraits& v, const std::uint8_t* reply) {
  WorkerContext& host = job.host;
  FlashLayout& flash = job.flash;
  // A count of zero passes with an empty device table and no total line.
  const std::uint32_t count = GetLe32(reply + 4);
  LogF(host, "IDs returned by detection: %u\n", static_cast<unsigned>(count));
  // The reply has room for four chips; a larger count cannot be described.
  if (count > kMaxFlashDevices) {
    LogF(host, "Too many flash chips: %u\n", static_cast<unsigned>(count));
    return ERR_FLASHTYPE;
  }
  ChipCodes chips[kMaxFlashDevices];
  // All detections are logged before any lookup, so the raw codes appear even when a later chip is
  // unknown.
  for (std::uint32_t i = 0; i < count; ++i) {
    chips[i] = DecodeChip(v, reply, i);
    flash.devices[i].base_address = chips[i].start;
    LogDetection(job, v, chips[i]);
  }
  LogF(host, "Detected flash chips: %u\n", static_cast<unsigned>(count));
  flash.chip_count = count;
  // Stops at the first chip that is unknown or lies outside the address space; chip_count already
  // holds the full count.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!IdentifyChip(job, v, chips[i], i)) {
      LogUnknownChip(job, v, chips[i]);
      return ERR_FLASHTYPE;
    }
    const FlashDevice& dev = flash.devices[i];
    if (!CheckDeviceInsideAddressSpace(dev, v.chip_codes == ChipCodeForm::kShort16 ? dev.device_code : dev.long_device_code, host)) {
      return ERR_FLASHTYPE;
    }
  }
  std::string& chips_text = host.facts.flash_chips;
  chips_text.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const FlashDevice& dev = flash.devices[i];
    const bool short_codes = v.chip_codes == ChipCodeForm::kShort16;
    // Entries joined by ";", e.g. "0x12/0x1234@0x00000000;0x12/0x1234@0x01000000" for two
    // short-form chips.
    chips_text += Format("%s0x%02x/0x%0*lx@0x%08lx", i ? ";" : "", static_cast<unsigned>(dev.manufacturer_code),
                         short_codes ? 4 : 8, static_cast<ulong>(short_codes ? dev.device_code : dev.long_device_code),
                         static_cast<ulong>(dev.base_address));
  }
  if (count > 1) {
    LogF(host, "Total flash memory: %s in %u sectors on %u chips\n", SizeText(flash.total_bytes).c_str(),
         static_cast<unsigned>(flash.total_sectors), static_cast<unsigned>(count));
  }
  return SUCCESS;
}

// Each step returns its own failure, except that a failed sync is reported as ERR_PROTOCOL
// whatever its code.
ResultCode RunHandover(LoaderJob& job, const HandoverTraits& v) {
  WorkerContext& host = job.host;
  LogF(host, "%s (using %s)\n", v.title, host.port_name().c_str());
  LogF(host, "Switching over to flash loader\n");
  if (ResultCode rc = MakeContact(job); rc != SUCCESS) return rc;
  LogF(host, "%s is connected to UART%lu\n", host.port_name().c_str(), static_cast<ulong>(job.uart_index));

  LogF(host, "Sync'ing to flash loader\n");
  if (FLSync(job) != SUCCESS) return ERR_PROTOCOL;

  // Zeroed so words past a shorter variant reply read as zero.
  std::uint8_t reply[kMaxInfoReplySize] = {};
  if (ResultCode rc = QueryInfo(job, v, reply); rc != SUCCESS) return rc;
  if (ResultCode rc = TakeLoaderFacts(job, v, reply); rc != SUCCESS) return rc;
  if (ResultCode rc = IdentifyChips(job, v, reply); rc != SUCCESS) return rc;

  // The handover runs at kHandoverBaud; only another target rate sends "BAUD".
  const std::uint32_t baud = host.target_baud();
  if (baud != kHandoverBaud) {
    LogF(host, "%s: changing baud rate to %lu\n", host.port_name().c_str(), static_cast<ulong>(baud));
    return FLChangeBaud(job, baud, job.uart_index);
  }
  return SUCCESS;
}

}  // namespace

// Each entry point fixes one variant's traits.
ResultCode TalkToFlashloader(LoaderJob& job) { return RunHandover(job, HandoverTraitsOf(HandoverVariant::kPlain)); }
ResultCode TalkToFlashloaderForMarl(LoaderJob& job) { return RunHandover(job, HandoverTraitsOf(HandoverVariant::kMarl)); }
ResultCode TalkToFlashloaderForFenn(LoaderJob& job) { return RunHandover(job, HandoverTraitsOf(HandoverVariant::kFenn)); }
ResultCode TalkToFlashloaderForSorrel(LoaderJob& job) {
  return RunHandover(job, HandoverTraitsOf(HandoverVariant::kSorrel));
}
ResultCode TalkToFlashloaderNand(LoaderJob& job) { return RunHandover(job, HandoverTraitsOf(HandoverVariant::kNand)); }

// The variant comes from the job's family traits table.
ResultCode TalkToFlashloaderForFamily(LoaderJob& job) { return RunHandover(job, job.traits().handover); }

ResultCode FLSetBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index) {
  // Payload: UART index, then the rate, as little-endian words.
  std::uint8_t payload[8];
  PutLe32(payload, uart_index);
  PutLe32(payload + 4, baud);
  // Expects no reply bytes; "+ok!" alone is success.
  return FLSendCommand(job, kFlCmdBaud, sizeof payload, payload, 0, nullptr, kFlBaudTimeoutMs);
}

ResultCode FLChangeBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index) {
  const RetryRules baud_rules{.attempts = kFlBaudAttempts,
                              .stop_check_before_retries = true,
                              .retry_text = "BaudRate\n",
                              .resync = FLSync,
                              .on_resync_failure = ResyncFailure::kProtocolError,
                              .resync_failed_text = "Failed to sync\n",
                              .give_up_text = "Giving up on BaudRate\n"};
  const ResultCode rc = RetryStep(job, baud_rules, [&] { return FLSetBaud(job, baud, uart_index); });
  // The handset switches first; the host line changes only after its "+ok!".
  if (rc != SUCCESS) return rc;
  // On failure job.link_baud keeps the old rate.
  if (!job.host.link().SetLineFormat(baud, 8, 0, 0)) return ERR_COM;
  job.link_baud = baud;
  // A pause after the switch, then a sync at the new rate decides the result.
  std::this_thread::sleep_for(std::chrono::milliseconds(kBaudSettleMs));
  return FLSync(job);
}

}  // namespace torvane
