/*
 * Brings up a handset's boot ROM over the download link and loads a loader into its RAM. The
 * sequence is a ping phase ("?" until three "!" in a row), a "#" initial sync, a PC_INFO query,
 * then the image in PC_DATA chunks, started with PC_DONE. Every command goes through
 * BLSendCommand. It writes a frame with SendBlFrame, waits for "resp", the echo and "+ok+" or
 * "nack", reads any reply with ReadBlReply, and then checks the "(hw)" trailer.
 * TalkToPassiveBootLoader picks from the PC_INFO type whether the flash loader goes straight in or
 * a setup loader goes first. In the second case TalkToBootloader then runs TalkToSetupLoader,
 * which repeats ping, sync and info before sending the flash loader.
 */
#include "loader/boot_loader.h"

#include <chrono>
#include <vector>

#include "loader/download_link.h"
#include "loader/fourcc_wait.h"
#include "loader/loader_crc.h"
#include "loader/link_io.h"
#include "loader/loader_job.h"
#include "loader/step_retry.h"
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;
using Clock = std::chrono::steady_clock;

// Milliseconds since `since` on the steady clock, cut to 32 bits; the 30 s and 60 s ping limits
// lie far below the wrap.
std::uint32_t ElapsedMs(Clock::time_point since) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// kBootRom adds the one-time supply step, the longer limit when long_boot_ping is set, and an
// abort check after counting; kSetupLoader logs every byte and checks abort before counting.
enum class PingStyle { kBootRom, kSetupLoader };

// Sends "?" until three "!" in a row come back.
ResultCode PingPhase(LoaderJob& job, PingStyle style) {
  WorkerContext& host = job.host;
  DownloadLink& link = host.link();
  const auto start = Clock::now();
  // Only the boot ROM ping with long_boot_ping set gets kPingTimeoutSlowModelMs (60 s); every
  // other case gets 30 s.
  const std::uint32_t limit =
      style == PingStyle::kBootRom && job.settings.long_boot_ping ? kPingTimeoutSlowModelMs : kPingTimeoutMs;
  // Keeps the supply step to one try per ping phase, even on an old jig where nothing is switched.
  bool relay_done = false;
  std::uint32_t acks = 0;
  // Kept across reads, so on a read that returns nothing the setup loader's "Rx:" line repeats the
  // previous byte.
  std::uint8_t last = 0;
  for (;;) {
    if (style == PingStyle::kBootRom && !relay_done && ElapsedMs(start) > kRelayStepAfterMs) {
      relay_done = true;
      if (!host.old_jig()) host.SwitchSupplyOn();
    }
    const std::uint8_t ping = kPcPing;
    std::size_t written = 0;
    // A Send that succeeds but writes no byte counts as a failure too.
    if (!link.Send(&ping, 1, &written) || written == 0) {
      LogF(host, "Failed to send PC_PING\n");
      return ERR_PROTOCOL;
    }
    std::uint8_t byte = 0;
    // The caller set a 1 ms read time-out, so a silent handset costs only a short wait per ping.
    const bool got = link.Receive(&byte, 1) == 1;
    if (got) last = byte;
    if (style == PingStyle::kBootRom) {
      host.PortLogOnly("?");
    } else {
      PortLogF(host, "Rx:%x\n", static_cast<unsigned>(last));
      if (host.AbortRequested()) return ERR_ABORT;
    }
    // Counts consecutive '!'; any other byte resets the count, while an empty read leaves it as it
    // is. Example: "!", "x", "!", "!", "!" succeeds on the fifth byte.
    if (got) acks = byte == kMobilePingAck ? acks + 1 : 0;
    if (acks >= kPingAcksNeeded) return SUCCESS;
    if (style == PingStyle::kBootRom && host.AbortRequested()) return ERR_ABORT;
    if (link.device_gone()) return ERR_ABORT;
    // The limit is checked after counting, so a third ack that arrives at the deadline still wins.
    if (ElapsedMs(start) > limit) {
      const char* what = style == PingStyle::kBootRom ? "no answer to the ping in %u s"
                                                       : "the setup loader did not answer its ping in %u s";
      // The limit is shown in whole seconds: 60000 ms gives "60 s".
      host.facts.failure_cause = Format(what, static_cast<unsigned>(limit / 1000));
      return ERR_TIMEOUT;
    }
  }
}

ResultCode SendInitialSync(LoaderJob& job) {
  // Replaces the ping phase's 1 ms read time-out with 250 ms, which every later reply read in this
  // exchange uses, because ReadBlReply relies on the link's own time-out.
  job.host.link().SetReadTimeout(kBlTalkReadTimeoutMs);
  const std::uint8_t sync = kPcInitialSync;
  if (!SendAll(job.host.link(), &sync, 1)) {
    LogF(job.host, "Failed to send PC_INITIAL_SYNC\n");
    return ERR_PROTOCOL;
  }
  return SUCCESS;
}

// A command without payload or reply data, or PC_INFO, with retries and a
// sync after every failure.
ResultCode CommandWithRetries(LoaderJob& job, FourCC command, std::uint32_t min_reply, std::uint32_t max_reply,
                              void* reply, std::uint32_t* reply_length, const char* give_up_line) {
  // Allows up to kBlCommandAttempts (5) tries of the same command and names BLSync as the resync
  // and give_up_line as the text for giving up.
  const RetryRules rules{.attempts = kBlCommandAttempts,
                         .resync = BLSync,
                         .resync_after_last = true,
                         .stop_check_after_resync = true,
                         .give_up_text = give_up_line,
                         .give_up_result = std::nullopt};
  return RetryStep(job, rules, [&] {
    // Sends no payload; the reply bounds, buffer and length pointer pass straight through.
    return BLSendCommand(job, command, 0, nullptr, min_reply, max_reply, reply, kBlCommandTimeoutMs, reply_length);
  });
}

// Fields of the PC_INFO reply, taken from little-endian words at offsets 0, 4, 8, 12, 16 and 20.
struct BootInfo {
  std::uint32_t word0 = 0;
  std::uint32_t rom_mask = 0;
  std::uint32_t uart = 0;
  std::uint32_t max_transfer = 0;
  std::uint32_t extra_length = 0;
  std::uint32_t id_register = 0;
  std::uint32_t reply_length = 0;

  // Example: word0 0x00050203 gives V2.3, and its upper half gives type 5.
  std::uint32_t major() const { return (word0 >> 8) & 0xFF; }
  std::uint32_t minor() const { return word0 & 0xFF; }
  // The reply carries the ID register only when it is long enough for it.
  bool has_id_register() const { return reply_length >= 24 && extra_length >= 4; }
};

ResultCode QueryInfo(LoaderJob& job, BootInfo& info) {
  // Zeroed, so a reply of the minimum 16 bytes leaves extra_length and id_register at 0 instead of
  // stale bytes.
  std::uint8_t reply[kBlInfoMaxReply] = {};
  std::uint32_t length = 0;
  const ResultCode rc =
      CommandWithRetries(job, kBlInfo, kBlInfoMinReply, kBlInfoMaxReply, reply, &length, "Too many retries for PC_INFO\n");
  if (rc != SUCCESS) return rc;
  info.word0 = GetLe32(reply);
  info.rom_mask = GetLe32(reply + 4);
  // Only the low 16 bits name the UART.
  info.uart = GetLe32(reply + 8) & 0xFFFF;
  info.max_transfer = GetLe32(reply + 12);
  info.extra_length = GetLe32(reply + 16);
  info.id_register = GetLe32(reply + 20);
  info.reply_length = length;
  return SUCCESS;
}

// Halves 4096 until it fits max_transfer: 4096 stays 4096, 1000 gives 512, and 5000 is capped at
// 4096.
std::uint32_t ChunkSize(std::uint32_t max_transfer) {
  std::uint32_t chunk = kMaxBlChunk;
  while (chunk > max_transfer && chunk > 1) chunk >>= 1;
  return chunk;
}

// Stores every region of `image` in the handset's RAM with PC_DATA.
ResultCode SendImage(LoaderJob& job, const ImageBuffer& image, std::uint32_t base, std::uint32_t max_transfer,
                     const char* what) {
  WorkerContext& host = job.host;
  const std::uint32_t chunk = ChunkSize(max_transfer);
  std::uint64_t total = 0;
  // The byte total feeds the "Data to transfer" line and the percentage posted after each chunk.
  for (std::uint32_t r = 0; r < image.region_count; ++r) total += RegionSize(image.regions[r]);
  LogF(host, "Data to transfer: %lu bytes in %u region(s)\n", static_cast<ulong>(total),
       static_cast<unsigned>(image.region_count));

  // Every region is read from the first window only.
  const ImageWindow& win = image.windows[0];
  // Each PC_DATA payload is an 8-byte header (address, length) followed by up to one chunk of
  // image bytes.
  std::vector<std::uint8_t> payload(8 + chunk);
  std::uint64_t sent = 0;
  for (std::uint32_t r = 0; r < image.region_count; ++r) {
    const MemRegion& region = image.regions[r];
    if (what != nullptr) LogF(host, "Loading %s (%u/%u) ...\n", what, static_cast<unsigned>(r + 1), static_cast<unsigned>(image.region_count));
    std::uint64_t address = region.start;
    // Reset per region and after every accepted chunk, so only five failures in a row on one chunk
    // end the transfer.
    std::uint32_t retries = kBlDataRetries;
    while (address <= region.end) {
      // region.end is inclusive. Example: a region from 0x1000 to 0x2FFF with 4096-byte chunks
      // goes as 0x1000–0x1FFF, then 0x2000–0x2FFF.
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(region.end - address + 1, chunk));
      LogF(host, "Send: 0x%08lx - 0x%08lx (=%lu)\n", static_cast<ulong>(address), static_cast<ulong>(address + n - 1),
           static_cast<ulong>(n));
      // The image's bytes for address A lie at A - base in its window.
      const std::uint64_t offset = address - base;
      // A chunk is sent only when its whole range lies inside the window; otherwise the transfer
      // stops before any byte of it is written.
      if (!win.data || address < base || offset + n > win.size()) {
        LogF(host, "Loader data outside its buffer: 0x%08lx\n", static_cast<ulong>(address));
        return ERR_BAD_PARAMS;
      }
      PutLe32(payload.data(), static_cast<std::uint32_t>(address));
      PutLe32(payload.data() + 4, n);
      std::copy(win.data.get() + offset, win.data.get() + offset + n, payload.begin() + 8);
      // PC_DATA takes no reply data, so both reply bounds are 0.
      const ResultCode rc = BLSendCommand(job, kBlData, 8 + n, payload.data(), 0, 0, nullptr, kBlCommandTimeoutMs);
      if (rc == SUCCESS) {
        address += n;
        sent += n;
        retries = kBlDataRetries;
      } else if (rc == ERR_ABORT) {
        return ERR_ABORT;
      } else {
        // The result of BLSync is not checked; the same address is sent again on the next pass.
        BLSync(job);
        --retries;
      }
      if (host.AbortRequested()) return ERR_ABORT;
      // With a null `what` (the setup loader's flash loader send), no progress is posted.
      if (what != nullptr && total > 0) host.PostProgress(static_cast<std::uint32_t>(sent * 100 / total));
      if (retries == 0) {
        LogF(host, "Too many retries for PC_DATA\n");
        return ERR_TOO_MANY_RETRIES;
      }
    }
  }
  return SUCCESS;
}

void LogBootInfo(LoaderJob& job, const BootInfo& info, std::uint32_t type, bool flag) {
  WorkerContext& host = job.host;
  LogF(host, "Bootloader V%u.%u using UART%u\n", static_cast<unsigned>(info.major()), static_cast<unsigned>(info.minor()),
       static_cast<unsigned>(info.uart));
  // The mask is shown from its most significant byte down, with bytes outside 0x20–0x80 shown as
  // spaces.
  char mask[5];
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(info.rom_mask >> (24 - 8 * i));
    mask[i] = (b >= 0x20 && b <= 0x80) ? static_cast<char>(b) : ' ';
  }
  mask[4] = '\0';
  LogF(host, "ROM mask ID: 0x%08lx (%s)\n", static_cast<ulong>(info.rom_mask), mask);
  const std::uint32_t mit = job.settings.platform.memory_interface_type;
  // For interface type 0, bit 8 picks "II" or "I"; for type 1, bits 16–17 index the four revision
  // names.
  if (mit == 0 && info.has_id_register()) {
    LogF(host, "ID register: 0x%08lx (Pallas %s)\n", static_cast<ulong>(info.id_register),
         (info.id_register & 0x100) ? "II" : "I");
  } else if (mit == 1 && info.reply_length >= 24) {
    static const char* const kRevisions[] = {"Alder", "Aspen", "Bramble", "Cobble ROM"};
    LogF(host, "ID register: 0x%08lx (%s)\n", static_cast<ulong>(info.id_register),
         kRevisions[(info.id_register >> 16) & 3]);
  }
  LogF(host, "Bootloader type: %u(%u)\n", static_cast<unsigned>(type), flag ? 1u : 0u);
  LogF(host, "Max. transfer size: %lu bytes\n", static_cast<ulong>(info.max_transfer));
}

}  // namespace

namespace {

// Any failed write returns ERR_PROTOCOL. The payload and its CRC go out only when payload_length
// is non-zero, so a bare command is command word, a zero length word, then "(pc)".
ResultCode SendBlFrame(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload) {
  WorkerContext& host = job.host;
  DownloadLink& link = host.link();
  if (!SendWord(link, command)) {
    const WordChars c(command);
    LogF(host, "Failed to send %c%c%c%c\n", c.c[0], c.c[1], c.c[2], c.c[3]);
    return ERR_PROTOCOL;
  }
  if (!SendWord(link, payload_length)) {
    LogF(host, "Failed to send data size\n");
    return ERR_PROTOCOL;
  }
  if (payload_length > 0) {
    if (!SendAll(link, payload, payload_length)) {
      LogF(host, "Failed to send command data\n");
      return ERR_PROTOCOL;
    }
    if (!SendWord(link, LoaderCrc32(payload, payload_length))) {
      LogF(host, "Failed to send crc\n");
      return ERR_PROTOCOL;
    }
  }
  if (!SendWord(link, kBlTrailer)) {
    LogF(host, "Failed to send EOM\n");
    return ERR_PROTOCOL;
  }
  return SUCCESS;
}

// "resp", the echo, then "+ok+" or "nack"; `*accepted` tells which.
ResultCode WaitForBlOutcome(LoaderJob& job, FourCC command, std::uint32_t timeout_ms, bool* accepted) {
  // "resp" and then the echoed command must arrive in that order, each within timeout_ms.
  for (FourCC word : {kBlResp, command}) {
    if (ResultCode rc = WaitFor4CC(job, word, timeout_ms); rc != SUCCESS) {
      const WordChars w(word);
      LogF(job.host, "BLWaitFor4CC(%c%c%c%c) failed: %u\n", w.c[0], w.c[1], w.c[2], w.c[3], static_cast<unsigned>(rc));
      return rc;
    }
  }
  const FourCC outcomes[] = {kBlOk, kBlNack};
  FourCC outcome = 0;
  // Either outcome is a successful wait; `*accepted` records which one came.
  if (ResultCode rc = WaitFor4CCs(job, 2, outcomes, timeout_ms, &outcome); rc != SUCCESS) {
    LogF(job.host, "BLWaitFor4CCs failed: %u\n", static_cast<unsigned>(rc));
    return rc;
  }
  *accepted = outcome == kBlOk;
  return SUCCESS;
}

// R, R bytes and their CRC after "+ok+"; read with the link's own time-out.
ResultCode ReadBlReply(LoaderJob& job, std::uint32_t min_reply, std::uint32_t max_reply, void* reply,
                       std::uint32_t* reply_length) {
  DownloadLink& link = job.host.link();
  std::uint32_t length = 0;
  // The length word is checked against the bounds before any reply byte is read, so `reply` must
  // hold max_reply bytes.
  if (!ReceiveWord(link, &length)) return ERR_PROTOCOL;
  if (length < min_reply || length > max_reply) {
    LogF(job.host, "msg size out of range: %lu (%lu-%lu)\n", static_cast<ulong>(length), static_cast<ulong>(min_reply),
         static_cast<ulong>(max_reply));
    return ERR_PROTOCOL;
  }
  if (reply_length != nullptr) *reply_length = length;
  // A zero-length reply carries no bytes and no CRC.
  if (length == 0) return SUCCESS;
  auto* bytes = static_cast<std::uint8_t*>(reply);
  std::uint32_t crc = 0;
  if (link.Receive(bytes, length) != length || !ReceiveWord(link, &crc)) return ERR_PROTOCOL;
  // A CRC mismatch returns ERR_CRC instead of ERR_PROTOCOL.
  return crc == LoaderCrc32(bytes, length) ? SUCCESS : ERR_CRC;
}

}  // namespace

ResultCode BLSendCommand(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload,
                         std::uint32_t min_reply, std::uint32_t max_reply, void* reply, std::uint32_t timeout_ms,
                         std::uint32_t* reply_length) {
  // Example: PC_DATA and PC_DONE pass 0 and 0, so their replies must be empty.
  if (max_reply == 0) max_reply = min_reply;
  if (ResultCode rc = SendBlFrame(job, command, payload_length, payload); rc != SUCCESS) return rc;
  bool accepted = false;
  if (ResultCode rc = WaitForBlOutcome(job, command, timeout_ms, &accepted); rc != SUCCESS) return rc;
  // After "nack" no reply is read, but the "(hw)" trailer is still consumed on both paths, and the
  // nack then becomes ERR_CMD_FAILED.
  if (accepted) {
    if (ResultCode rc = ReadBlReply(job, min_reply, max_reply, reply, reply_length); rc != SUCCESS) return rc;
  }
  std::uint32_t trailer = 0;
  if (!ReceiveWord(job.host.link(), &trailer) || trailer != kBlHwTrailer) return ERR_PROTOCOL;
  return accepted ? SUCCESS : ERR_CMD_FAILED;
}

// Up to kBlSyncAttempts (3) rounds, each sending "sync" and waiting 5 s for "-()-". An abort ends
// the rounds at once; otherwise the last wait's result is returned.
ResultCode BLSync(LoaderJob& job) {
  ResultCode rc = ERR_PROTOCOL;
  for (std::uint32_t attempt = 0; attempt < kBlSyncAttempts; ++attempt) {
    if (!SendWord(job.host.link(), kBlSync)) {
      LogF(job.host, "Failed to send PC_SYNC\n");
      return ERR_PROTOCOL;
    }
    rc = WaitFor4CC(job, kBlSyncAnswer, kBlSyncTimeoutMs);
    if (rc == SUCCESS) {
      LogF(job.host, "sync'ed\n");
      return SUCCESS;
    }
    if (rc == ERR_ABORT) return ERR_ABORT;
  }
  return rc;
}

ResultCode TalkToBootloader(LoaderJob& job) {
  LogF(job.host, "TalkToBootLoader (using %s)", job.host.port_name().c_str());
  // The active boot loader case returns before anything is sent or the read time-out is changed.
  if (job.settings.platform.boot_loader_active) return ERR_UNKNOWN;
  ResultCode rc = TalkToPassiveBootLoader(job);
  // use_setup_loader can be set by TalkToPassiveBootLoader from the boot loader type, so it is
  // tested only after that step succeeds.
  if (rc == SUCCESS && job.use_setup_loader) rc = TalkToSetupLoader(job);
  return rc;
}

ResultCode TalkToPassiveBootLoader(LoaderJob& job) {
  WorkerContext& host = job.host;
  LogF(host, "Talking to passive bootloader\n");
  host.link().SetReadTimeout(kPingReadTimeoutMs);
  if (ResultCode rc = PingPhase(job, PingStyle::kBootRom); rc != SUCCESS) return rc;
  host.facts.handset_answered = true;
  host.PortLogOnly("\nGot MOBILE_PING_ACK\n");
  host.ViewOnly("Got MOBILE_PING_ACK\n");
  if (ResultCode rc = SendInitialSync(job); rc != SUCCESS) return rc;

  BootInfo info;
  if (ResultCode rc = QueryInfo(job, info); rc != SUCCESS) return rc;
  // narrow_boot_type keeps bits 16–23; otherwise the full upper 16 bits are used, bit 31 included.
  // Example: 0x80050102 gives 5 narrow but 0x8005 wide, which matches no accepted type.
  const std::uint32_t type = job.traits().narrow_boot_type ? (info.word0 >> 16) & 0xFF : info.word0 >> 16;
  LogBootInfo(job, info, type, (info.word0 >> 31) != 0);
  JobFacts& facts = host.facts;
  facts.have_boot_info = true;
  // Packed as major << 8 | minor, so V2.3 is stored as 0x0203.
  facts.boot_rom_version = info.major() << 8 | info.minor();
  facts.rom_mask_id = info.rom_mask;
  // The same test as the log's "ID register" line: the record holds what the log showed.
  const std::uint32_t mit = job.settings.platform.memory_interface_type;
  facts.have_id_register = (mit == 0 && info.has_id_register()) || (mit == 1 && info.reply_length >= 24);
  facts.id_register = facts.have_id_register ? info.id_register : 0;

  bool accepted = false;
  // Interface type 0 accepts types 1–3 only with major ≥ 2, sending the flash loader directly, and
  // type 5 with a setup loader first. Other interface types accept 4, 6 and 7 and leave
  // use_setup_loader as it was.
  if (job.settings.platform.memory_interface_type == 0) {
    if (type == 1 || type == 2 || type == 3) {
      job.use_setup_loader = false;
      accepted = info.major() >= 2;
    } else if (type == 5) {
      job.use_setup_loader = true;
      accepted = true;
    }
  } else {
    accepted = type == 4 || type == 6 || type == 7;
  }
  // A transfer size of 0 leaves no chunk to send the loader in.
  if (info.max_transfer == 0 || info.max_transfer > kMaxBlTransferSize) accepted = false;
  if (!accepted) {
    LogF(host, "Unknown HW platform or corrupted bootloader signature\n");
    // A loader that a stopped job left running answers the ping and PC_INFO
    // too, with its own type: only a power cycle brings the boot ROM back.
    host.facts.failure_cause =
        Format("the handset's loader is not one this platform knows (type %u, V%u.%u); a handset still running the "
               "loader of a stopped job answers so: power-cycle it and start again",
               static_cast<unsigned>(type), static_cast<unsigned>(info.major()), static_cast<unsigned>(info.minor()));
    return ERR_UNKOWN_HW;
  }

  const DownloadSettings& s = job.settings;
  const bool setup = job.use_setup_loader;
  // The image, its load base and the log name are all chosen by the same flag, so they always
  // match.
  ResultCode rc = SendImage(job, setup ? s.setup_loader_image : s.flash_loader_image,
                            setup ? s.platform.setup_loader_base : s.platform.flash_loader_base, info.max_transfer,
                            setup ? "setup loader" : "flash loader");
  if (rc != SUCCESS) return rc;
  // PC_DONE goes only after every region was accepted and carries no reply.
  return CommandWithRetries(job, kBlDone, 0, 0, nullptr, nullptr, "Too many retries for PC_DONE\n");
}

ResultCode TalkToSetupLoader(LoaderJob& job) {
  WorkerContext& host = job.host;
  LogF(host, "Talking to setup loader\n");
  host.link().SetReadTimeout(kPingReadTimeoutMs);
  // The setup loader ping has no supply step and uses the 30 s limit.
  if (ResultCode rc = PingPhase(job, PingStyle::kSetupLoader); rc != SUCCESS) return rc;
  if (ResultCode rc = SendInitialSync(job); rc != SUCCESS) return rc;

  BootInfo info;
  if (ResultCode rc = QueryInfo(job, info); rc != SUCCESS) return rc;
  LogF(host, "Setup loader V%u.%u using UART%u\n", static_cast<unsigned>(info.major()),
       static_cast<unsigned>(info.minor()), static_cast<unsigned>(info.uart));
  // The setup loader's type is logged but not checked.
  LogF(host, "Setup loader type: %u\n", static_cast<unsigned>(info.word0 >> 16));
  LogF(host, "Max. transfer size: %lu bytes\n", static_cast<ulong>(info.max_transfer));
  // A transfer size of 0 leaves no chunk to send the flash loader in.
  if (info.max_transfer == 0) {
    LogF(host, "Unknown HW platform or corrupted bootloader signature\n");
    return ERR_UNKOWN_HW;
  }

  const DownloadSettings& s = job.settings;
  // A null `what` leaves out the per-region "Loading" lines and progress posts for this send.
  if (ResultCode rc = SendImage(job, s.flash_loader_image, s.platform.flash_loader_base, info.max_transfer, nullptr);
      rc != SUCCESS) {
    return rc;
  }
  return CommandWithRetries(job, kBlDone, 0, 0, nullptr, nullptr, "Too many retries for PC_DONE\n");
}

}  // namespace torvane
