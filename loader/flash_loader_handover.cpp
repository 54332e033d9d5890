#include "loader/flash_loader_handover.h"

#include <algorithm>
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
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxInfoReply = 148;

enum class Layout { kPlain, kMarl, kFenn, kSorrel, kNand };

// How the routines differ.
struct Variant {
  Layout layout;
  const char* title;
  std::uint32_t reply_size;
  std::uint32_t words_per_chip;  // identification words per chip slot, start address included
  bool nand_candidate;
  std::uint32_t min_major, min_minor;
  std::uint32_t info_timeout_ms;
  const char* version_name;
};

constexpr Variant kPlain{Layout::kPlain, "TalkToFlashloader", 84, 3, false, 4, 27, kFlInfoTimeoutMs,
                         "Flash loader version"};
constexpr Variant kMarl{Layout::kMarl, "TalkToFlashloaderForMarl", 116, 5, false, 5, 10,
                        kFlInfoTimeoutMs, "Flash loader version(For Marl)"};
constexpr Variant kFenn{Layout::kFenn, "TalkToFlashloaderForFenn", 84, 3, false, 4, 27,
                        kFlInfoTimeoutMs, "Flash loader version(For Fenn)"};
constexpr Variant kSorrel{Layout::kSorrel, "TalkToFlashloaderForSorrel", 148, 7, true, 5, 10,
                          kFlInfoTimeoutMs, "Flash loader version(For Sorrel)"};
constexpr Variant kNand{Layout::kNand, "TalkToFlashloader", 148, 7, true, 4, 27, kFlInfoTimeoutNandMs,
                        "Flash loader version"};

// One detected chip as the reply describes it.
struct ChipCodes {
  std::uint32_t manufacturer[3] = {};  // AMD, Intel, NAND
  std::uint32_t device[3] = {};
  std::uint32_t start = 0;
};

ChipCodes DecodeChip(const Variant& v, const std::uint8_t* reply, std::uint32_t slot) {
  auto word = [&](std::uint32_t index) { return GetLe32(reply + 4 * index); };
  ChipCodes chip;
  const std::uint32_t first = 2 + v.words_per_chip * slot;
  if (v.layout == Layout::kPlain || v.layout == Layout::kFenn) {
    for (int k = 0; k < 2; ++k) {
      const std::uint32_t w = word(first + static_cast<std::uint32_t>(k));
      chip.manufacturer[k] = (w >> 16) & 0xFF;
      chip.device[k] = v.layout == Layout::kPlain ? (w & 0xFFFF) : (w & 0xFFFF) << 16;
    }
    chip.start = word(first + 2);
  } else {
    const int pairs = v.nand_candidate ? 3 : 2;
    for (int k = 0; k < pairs; ++k) {
      chip.manufacturer[k] = (word(first + 2 * static_cast<std::uint32_t>(k)) >> 16) & 0xFF;
      chip.device[k] = word(first + 2 * static_cast<std::uint32_t>(k) + 1);
    }
    chip.start = word(first + static_cast<std::uint32_t>(2 * pairs));
  }
  return chip;
}

// Sends "*" until the flash loader answers "#" and its UART letter.
ResultCode MakeContact(LoaderJob& job) {
  WorkerContext& host = job.host;
  DownloadLink& link = host.link();
  link.SetReadTimeout(kFlContactReadTimeoutMs);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kFlContactTimeoutMs);
  while (Clock::now() <= deadline) {
    SendAll(link, &kFlContact, 1);
    std::uint8_t byte = 0;
    if (link.Receive(&byte, 1) == 1) {
      PortLogF(host, "FL_PONG => %c\n", byte);
      if (byte == kFlPong && link.Receive(&byte, 1) == 1) {
        PortLogF(host, "After Pong -> %c\n", byte);
        if (byte == 'A' || byte == 'B') {
          job.uart_index = byte == 'A' ? 0 : 1;
          return SUCCESS;
        }
      }
    }
    if (host.AbortRequested()) return ERR_ABORT;
  }
  return ERR_PROTOCOL;
}

void BuildInfoPayload(const LoaderJob& job, std::uint8_t* payload) {
  const PlatformDef& def = job.settings.platform;
  const std::uint32_t entries = def.chip_description ? def.flash_count : 0;
  PutLe32(payload, entries);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const PlatformFlashEntry& e = def.flash[i];
    const bool used = i < def.flash_count;
    PutLe32(payload + 4 + 8 * i, used ? e.base : 0);
    PutLe32(payload + 8 + 8 * i, used ? ((e.size >> 20) << 16 | (e.index & 0xFF)) : 0);
  }
}

void LogSpeeds(LoaderJob& job) {
  std::string line = "Mobile transfer speeds: ";
  for (std::uint32_t speed : job.flash.speeds) {
    if (speed == 0) {
      line.pop_back();
      break;
    }
    line += Format(" %lu,", static_cast<ulong>(speed));
  }
  job.host.WriteLine(line);
  job.host.PortLogOnly("\n");
}

void LogDetection(LoaderJob& job, const Variant& v, const ChipCodes& c) {
  WorkerContext& host = job.host;
  const auto m = [&](int k) { return static_cast<unsigned>(c.manufacturer[k]); };
  switch (v.layout) {
    case Layout::kPlain:
      LogF(host, "AMD:0x%02x/0x%04x, Intel:0x%02x/0x%04x\n", m(0), static_cast<unsigned>(c.device[0]), m(1),
           static_cast<unsigned>(c.device[1]));
      break;
    case Layout::kMarl:
    case Layout::kFenn:
      LogF(host, "AMD:0x%02x/0x%08lx, Intel:0x%02x/0x%08lx\n", m(0), static_cast<ulong>(c.device[0]), m(1),
           static_cast<ulong>(c.device[1]));
      break;
    case Layout::kSorrel:
      LogF(host, "AMD:0x%02x/0x%08lx, Intel:0x%02x/0x%08lx\n, NAND:0x%02x/0x%08x", m(0),
           static_cast<ulong>(c.device[0]), m(1), static_cast<ulong>(c.device[1]), m(2),
           static_cast<unsigned>(c.device[2]));
      break;
    case Layout::kNand:
      LogF(host, "AMD:0x%02x/0x%08x, Intel:0x%02x/0x%08x, NAND:0x%02x/0x%08x", m(0), static_cast<unsigned>(c.device[0]),
           m(1), static_cast<unsigned>(c.device[1]), m(2), static_cast<unsigned>(c.device[2]));
      break;
  }
}

void LogUnknownChip(LoaderJob& job, const Variant& v, const ChipCodes& c) {
  WorkerContext& host = job.host;
  const auto m = [&](int k) { return static_cast<unsigned>(c.manufacturer[k]); };
  const auto d = [&](int k) { return static_cast<ulong>(c.device[k]); };
  switch (v.layout) {
    case Layout::kPlain:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%04x, 0x%02x/0x%04x\n", m(0), static_cast<unsigned>(c.device[0]), m(1),
           static_cast<unsigned>(c.device[1]));
      break;
    case Layout::kMarl:
    case Layout::kFenn:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%08lx, 0x%02x/0x%08lx\n", m(0), d(0), m(1), d(1));
      break;
    case Layout::kSorrel:
      LogF(host, "Unknown Flash Chip: 0x%02x/0x%08lx, 0x%02x/0x%08lx, 0x%02x/0x%08lx\n", m(0), d(0), m(1), d(1), m(2),
           d(2));
      break;
    case Layout::kNand: {
      const std::string blanks(102, ' ');
      ViewF(host, "@@Unknown Flash Chip: 0x%02x/0x%08lx,%s0x%02x/0x%08lx,%s0x%02x/0x%08lx", m(0), d(0), blanks.c_str(),
            m(1), d(1), blanks.c_str(), m(2), d(2));
      break;
    }
  }
}

// Finds the chip's type among its candidates (AMD as amd, Intel as intel,
// NAND as nand) and fills the job's device record; false when none fits.
bool IdentifyChip(LoaderJob& job, const Variant& v, const ChipCodes& c, std::uint32_t index) {
  const std::string& dir = job.settings.program_dir;
  const std::uint32_t kinds[] = {FlashChipType::kAmd, FlashChipType::kIntel, FlashChipType::kNand};
  const int candidates = v.nand_candidate ? 3 : 2;
  for (int k = 0; k < candidates; ++k) {
    const auto manufacturer = static_cast<std::uint16_t>(c.manufacturer[k]);
    const FlashChipType type = v.layout == Layout::kPlain
                                   ? FlashChipType(dir, job.family, manufacturer, static_cast<std::uint16_t>(c.device[k]))
                                   : FlashChipType(dir, job.family, manufacturer, c.device[k]);
    if (type.valid == 0 || type.kind != kinds[k]) continue;

    FlashDevice& dev = job.flash.devices[index];
    dev.manufacturer_code = type.manufacturer_code;
    dev.device_code = type.device_code;
    dev.command_set = static_cast<std::uint16_t>(type.kind);
    dev.write_algorithm = static_cast<std::uint16_t>(type.write_method);
    if (v.layout != Layout::kPlain) {
      dev.long_device_code = type.long_device_code;
      dev.page_buffer_size = type.page_buffer_size;
    }
    if (v.layout == Layout::kFenn) dev.device_code = static_cast<std::uint16_t>(c.device[k] >> 16);
    dev.sector_count = type.boundary_count - 1;
    dev.last_address = dev.base_address + type.boundaries[dev.sector_count] - 1;
    std::copy(type.boundaries.begin(), type.boundaries.begin() + type.boundary_count, dev.boundaries.begin());

    const std::uint32_t bytes = dev.last_address - dev.base_address + 1;
    job.flash.total_sectors += dev.sector_count;
    job.flash.total_bytes += bytes;
    const unsigned shown_code = v.layout == Layout::kPlain ? type.device_code : type.long_device_code;
    LogF(job.host, "0x%02x/0x%04x: %s (%s in %u sectors)\n", static_cast<unsigned>(type.manufacturer_code), shown_code,
         type.description.c_str(), SizeText(bytes).c_str(), static_cast<unsigned>(dev.sector_count));
    return true;
  }
  return false;
}

ResultCode RunHandover(LoaderJob& job, const Variant& v) {
  WorkerContext& host = job.host;
  LogF(host, "%s (using COM%d)\n", v.title, static_cast<int>(host.com_number()));
  LogF(host, "Switching over to flash loader\n");
  if (ResultCode rc = MakeContact(job); rc != SUCCESS) return rc;
  LogF(host, "COM%d is connected to UART%lu\n", static_cast<int>(host.com_number()), static_cast<ulong>(job.uart_index));

  LogF(host, "Sync'ing to flash loader\n");
  if (FLSync(job) != SUCCESS) return ERR_PROTOCOL;

  LogF(host, "Querying device information\n");
  std::uint8_t payload[kFlInfoPayloadSize];
  BuildInfoPayload(job, payload);
  std::uint8_t reply[kMaxInfoReply] = {};
  ResultCode rc = ERR_PROTOCOL;
  for (std::uint32_t attempt = 0; attempt < kFlInfoAttempts; ++attempt) {
    rc = FLSendCommand(job, kFlCmdInfo, kFlInfoPayloadSize, payload, v.reply_size, reply, v.info_timeout_ms);
    if (rc == SUCCESS) break;
    // A stop turns the sync's wait into ERR_ABORT: the job ends cancelled.
    const ResultCode sync = FLSync(job);
    if (sync == ERR_ABORT || host.AbortRequested()) return ERR_ABORT;
    if (sync != SUCCESS) return ERR_PROTOCOL;
  }
  if (rc != SUCCESS) return rc;

  auto word = [&](std::uint32_t index) { return GetLe32(reply + 4 * index); };
  const std::uint32_t version = word(0);
  const std::uint32_t major = (version >> 8) & 0xFF;
  const std::uint32_t minor = version & 0xFF;
  const std::uint32_t count = word(1);
  const std::uint32_t tail = 2 + 4 * v.words_per_chip;
  FlashLayout& flash = job.flash;
  flash = FlashLayout{};
  flash.max_tx_size = word(tail);
  flash.max_rx_size = word(tail + 1);
  for (std::uint32_t s = 0; s < kTransferSpeedCount; ++s) flash.speeds[s] = word(tail + 2 + s);
  job.loader_version = major << 8 | minor;

  LogF(host, "%s: V%u.%u\n", v.version_name, static_cast<unsigned>(major), static_cast<unsigned>(minor));
  if (major < v.min_major || (major == v.min_major && minor < v.min_minor)) {
    LogF(host, "Legacy flash loader detected. (%u.%u < %u.%u) Unable to continue.\n", static_cast<unsigned>(major),
         static_cast<unsigned>(minor), static_cast<unsigned>(v.min_major), static_cast<unsigned>(v.min_minor));
    return ERR_LEGACY_LOADER;
  }
  LogF(host, "Max. TX/RX size: %lu/%lu\n", static_cast<ulong>(flash.max_tx_size), static_cast<ulong>(flash.max_rx_size));
  LogSpeeds(job);

  LogF(host, "IDs returned by detection: %u\n", static_cast<unsigned>(count));
  // The reply has room for four chips; a larger count cannot be described.
  if (count > kMaxFlashDevices) {
    LogF(host, "Too many flash chips: %u\n", static_cast<unsigned>(count));
    return ERR_FLASHTYPE;
  }
  ChipCodes chips[kMaxFlashDevices];
  for (std::uint32_t i = 0; i < count; ++i) {
    chips[i] = DecodeChip(v, reply, i);
    flash.devices[i].base_address = chips[i].start;
    LogDetection(job, v, chips[i]);
  }
  LogF(host, "Detected flash chips: %u\n", static_cast<unsigned>(count));
  flash.chip_count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!IdentifyChip(job, v, chips[i], i)) {
      LogUnknownChip(job, v, chips[i]);
      return ERR_FLASHTYPE;
    }
    const FlashDevice& dev = flash.devices[i];
    if (!CheckDeviceInsideAddressSpace(dev, v.layout == Layout::kPlain ? dev.device_code : dev.long_device_code, host)) {
      return ERR_FLASHTYPE;
    }
  }
  if (count > 1) {
    LogF(host, "Total flash memory: %s in %u sectors on %u chips\n", SizeText(flash.total_bytes).c_str(),
         static_cast<unsigned>(flash.total_sectors), static_cast<unsigned>(count));
  }

  const std::uint32_t baud = host.target_baud();
  if (baud != kHandoverBaud) {
    LogF(host, "COM%d: changing baud rate to %lu\n", static_cast<int>(host.com_number()), static_cast<ulong>(baud));
    return FLChangeBaud(job, baud, job.uart_index);
  }
  return SUCCESS;
}

}  // namespace

ResultCode TalkToFlashloader(LoaderJob& job) { return RunHandover(job, kPlain); }
ResultCode TalkToFlashloaderForMarl(LoaderJob& job) { return RunHandover(job, kMarl); }
ResultCode TalkToFlashloaderForFenn(LoaderJob& job) { return RunHandover(job, kFenn); }
ResultCode TalkToFlashloaderForSorrel(LoaderJob& job) { return RunHandover(job, kSorrel); }
ResultCode TalkToFlashloaderNand(LoaderJob& job) { return RunHandover(job, kNand); }

ResultCode TalkToFlashloaderForFamily(LoaderJob& job) {
  switch (job.family) {
    case 1:
    case 5: return TalkToFlashloaderForMarl(job);
    case 2: return TalkToFlashloaderForFenn(job);
    case 3: return TalkToFlashloaderForSorrel(job);
    case 4:
    case 6: return TalkToFlashloaderNand(job);
    default: return TalkToFlashloader(job);
  }
}

ResultCode FLSetBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index) {
  std::uint8_t payload[8];
  PutLe32(payload, uart_index);
  PutLe32(payload + 4, baud);
  return FLSendCommand(job, kFlCmdBaud, sizeof payload, payload, 0, nullptr, kFlBaudTimeoutMs);
}

ResultCode FLChangeBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index) {
  WorkerContext& host = job.host;
  ResultCode rc = FLSetBaud(job, baud, uart_index);
  if (rc != SUCCESS && rc != ERR_ABORT) {
    if (host.AbortRequested()) return ERR_ABORT;
    LogF(host, "Retry %u: BaudRate\n", 1u);
    if (FLSync(job) != SUCCESS) {
      LogF(host, "Failed to sync\n");
      return ERR_PROTOCOL;
    }
    rc = FLSetBaud(job, baud, uart_index);
    if (rc != SUCCESS && rc != ERR_ABORT) {
      LogF(host, "Giving up on BaudRate\n");
      return ERR_TOO_MANY_RETRIES;
    }
  }
  if (rc == ERR_ABORT) return ERR_ABORT;
  if (!host.link().SetLineFormat(baud, 8, 0, 0)) return ERR_COM;
  job.link_baud = baud;
  std::this_thread::sleep_for(std::chrono::milliseconds(kBaudSettleMs));
  return FLSync(job);
}

}  // namespace torvane
