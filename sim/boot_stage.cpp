// The boot ROM loader and the setup loader: both answer "?" pings with "!",
// ignore the "#" initial sync, answer "sync" with "-()-" and take framed
// commands (word, length, payload, CRC, "(pc)") answered with "resp", the
// echo, "+ok+" or "nack", and for "+ok+" the reply length, reply, CRC and "(hw)".

#include <algorithm>
#include <chrono>

#include "loader/loader_crc.h"
#include "sim/handset_command.h"

namespace torvane::sim {
namespace {

constexpr FourCC kSync = MakeFourCC("sync");
constexpr FourCC kSyncAnswer = MakeFourCC("-()-");
constexpr FourCC kInfo = MakeFourCC("info");
constexpr FourCC kData = MakeFourCC("data");
constexpr FourCC kDone = MakeFourCC("done");
constexpr FourCC kTrailer = MakeFourCC("(pc)");
constexpr std::uint8_t kPing = '?';
constexpr std::uint8_t kPingAck = '!';
constexpr std::uint8_t kInitialSync = '#';
// What the loaders can hold in RAM; a station that sends more is refused.
constexpr std::uint32_t kRamLimit = 4u << 20;

void PutWord(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::uint8_t b[4];
  PutLe32(b, v);
  out->insert(out->end(), b, b + 4);
}

}  // namespace

Stage SimHandset::RunBootStage(bool setup, std::uint32_t listen_ms) {
  line_.SetBaud(115200);
  const bool silent = faults_.Has(FaultKind::kSilent);
  // Only the boot ROM needs time after power-up; the setup loader answers the
  // first ping.
  std::uint32_t pings_to_ignore = setup ? 0 : config_.ping_delay;
  bool commands_seen = false;
  ram_.clear();
  ram_bytes_ = 0;
  FourCC window = 0;
  int filled = 0;
  // Fresh from the supply, the ROM gives the station a short time to claim
  // it with a ping before it hands over to the firmware in flash.
  bool listening = listen_ms > 0;
  const auto listen_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(listen_ms);
  for (;;) {
    std::uint8_t b = 0;
    int timeout_ms = -1;
    if (listening) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(listen_end - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const LineStatus s = line_.ReadByte(&b, timeout_ms);
    if (s == LineStatus::kTimeout) {
      if (HasFirmwareToBoot()) return Stage::kFirmware;
      listening = false;
      continue;
    }
    if (s == LineStatus::kStopped) return Stage::kStopped;
    if (s != LineStatus::kOk) return Stage::kUnplugged;
    if (b == kPing) listening = false;
    if (silent) continue;
    if (pings_to_ignore > 0) {
      if (b == kPing) --pings_to_ignore;
      continue;
    }
    // Neither byte occurs in a command word, so they are taken as themselves
    // wherever they come outside a frame.
    if (b == kPing && commands_seen) {
      // The ping phase lies before every command; pings after one mean the
      // station starts over, which a real handset only sees after a power cycle.
      return Stage::kBootRom;
    }
    if (b == kPing) {
      const LineStatus ws = line_.Write(&kPingAck, 1);
      if (ws != LineStatus::kOk) return ws == LineStatus::kStopped ? Stage::kStopped : Stage::kUnplugged;
      filled = 0;
      continue;
    }
    if (b == kInitialSync) {
      filled = 0;
      continue;
    }
    window = (window >> 8) | static_cast<FourCC>(b) << 24;
    if (++filled < 4) continue;
    if (window == kSync) {
      filled = 0;
      commands_seen = true;
      Command cmd(kSync, setup ? "setup" : "boot");
      if (faults_.Fire(FaultKind::kDrop, kSync, true)) {
        cmd.Result("dropped");
      } else {
        std::uint8_t w[4];
        PutLe32(w, kSyncAnswer);
        const LineStatus ws = line_.Write(w, 4);
        if (ws != LineStatus::kOk) return ws == LineStatus::kStopped ? Stage::kStopped : Stage::kUnplugged;
        cmd.Result("ok");
      }
      Record(cmd);
      continue;
    }
    if (window != kInfo && window != kData && window != kDone) continue;
    filled = 0;
    commands_seen = true;
    bool started = false;
    const LineStatus hs = HandleBootCommand(window, setup, &started);
    if (hs == LineStatus::kStopped) return Stage::kStopped;
    if (hs == LineStatus::kClosed) return Stage::kUnplugged;
    if (started) return setup || !config_.setup_loader ? Stage::kFlashLoader : Stage::kSetupLoader;
  }
}

LineStatus SimHandset::HandleBootCommand(FourCC word, bool setup, bool* started) {
  Command cmd(word, setup ? "setup" : "boot");
  std::uint8_t head[4];
  LineStatus s = line_.ReadExact(head, 4, kFrameIdleMs);
  if (s != LineStatus::kOk) {
    if (s == LineStatus::kTimeout) {
      cmd.Result("dropped", "frame incomplete");
      Record(cmd);
    }
    return s == LineStatus::kTimeout ? LineStatus::kOk : s;
  }
  const std::uint32_t length = GetLe32(head);
  cmd.json["len"] = length;
  const std::uint32_t limit = word == kData ? 8 + config_.max_transfer : 0;
  if (length > limit) {
    // The ROM has no room for it: refuse at once and scan what follows.
    cmd.Result("nack", "payload length out of range");
    return BootAnswer(cmd, false, {});
  }
  std::vector<std::uint8_t> payload(length);
  std::uint8_t tail[8];
  const std::size_t tail_len = length > 0 ? 8 : 4;
  s = line_.ReadExact(payload.data(), length, kFrameIdleMs);
  if (s == LineStatus::kOk) s = line_.ReadExact(tail, tail_len, kFrameIdleMs);
  if (s != LineStatus::kOk) {
    if (s == LineStatus::kTimeout) {
      cmd.Result("dropped", "frame incomplete");
      Record(cmd);
    }
    return s == LineStatus::kTimeout ? LineStatus::kOk : s;
  }
  if (length > 0 && GetLe32(tail) != LoaderCrc32(payload.data(), length)) {
    cmd.Result("nack", "payload CRC mismatch");
    return BootAnswer(cmd, false, {});
  }
  if (GetLe32(tail + tail_len - 4) != kTrailer) {
    cmd.Result("nack", "trailer is not (pc)");
    return BootAnswer(cmd, false, {});
  }
  if (faults_.Fire(FaultKind::kNack, word)) {
    cmd.Result("nack", "fault injected");
    return BootAnswer(cmd, false, {});
  }

  if (word == kInfo) {
    std::vector<std::uint8_t> reply;
    const std::uint8_t major = setup ? config_.setup_major : config_.boot_major;
    const std::uint8_t minor = setup ? config_.setup_minor : config_.boot_minor;
    const std::uint32_t type = setup ? config_.setup_type : config_.boot_type;
    PutWord(&reply, type << 16 | static_cast<std::uint32_t>(major) << 8 | minor);
    std::uint32_t rom = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      rom = rom << 8 | static_cast<std::uint8_t>(i < config_.rom_id.size() ? config_.rom_id[i] : ' ');
    }
    PutWord(&reply, rom);
    PutWord(&reply, config_.uart);
    PutWord(&reply, config_.max_transfer);
    PutWord(&reply, config_.info_length >= 24 ? 4 : 0);
    PutWord(&reply, config_.id_register);
    reply.resize(config_.info_length);
    cmd.Result("ok");
    return BootAnswer(cmd, true, reply);
  }
  if (word == kData) {
    if (length < 8 || GetLe32(payload.data() + 4) != length - 8) {
      cmd.Result("nack", "byte count does not match the payload");
      return BootAnswer(cmd, false, {});
    }
    const std::uint32_t address = GetLe32(payload.data());
    const std::uint32_t count = length - 8;
    cmd.json["addr"] = address;
    cmd.json["count"] = count;
    if (ram_bytes_ + count > kRamLimit) {
      cmd.Result("nack", "RAM full");
      return BootAnswer(cmd, false, {});
    }
    ram_bytes_ += count;
    ram_.emplace_back(address, LoaderCrc32(payload.data() + 8, count), count);
    cmd.Result("ok");
    return BootAnswer(cmd, true, {});
  }
  // done: start what was loaded.
  if (ram_.empty()) {
    cmd.Result("nack", "nothing loaded");
    return BootAnswer(cmd, false, {});
  }
  nlohmann::json loaded = nlohmann::json::array();
  for (const RamPiece& p : ram_) {
    loaded.push_back({{"addr", p.address}, {"count", p.count}, {"crc", p.crc}});
  }
  cmd.json["loaded"] = loaded;
  cmd.Result("ok");
  const LineStatus as = BootAnswer(cmd, true, {});
  *started = as == LineStatus::kOk;
  ram_.clear();
  ram_bytes_ = 0;
  return as;
}

LineStatus SimHandset::BootAnswer(Command& cmd, bool ok, const std::vector<std::uint8_t>& reply) {
  const bool has_crc = ok && !reply.empty();
  const bool drop = faults_.Fire(FaultKind::kDrop, cmd.word);
  const bool bad_crc = has_crc && faults_.Fire(FaultKind::kBadCrc, cmd.word);
  if (drop) {
    cmd.json["fault"] = "drop";
    Record(cmd);
    return LineStatus::kOk;
  }
  std::vector<std::uint8_t> out;
  PutWord(&out, MakeFourCC("resp"));
  PutWord(&out, cmd.word);
  PutWord(&out, ok ? MakeFourCC("+ok+") : MakeFourCC("nack"));
  if (ok) {
    PutWord(&out, static_cast<std::uint32_t>(reply.size()));
    out.insert(out.end(), reply.begin(), reply.end());
    if (has_crc) {
      PutWord(&out, LoaderCrc32(reply.data(), reply.size()) ^ (bad_crc ? 0x00010000u : 0));
      if (bad_crc) cmd.json["fault"] = "bad-crc";
    }
  }
  PutWord(&out, MakeFourCC("(hw)"));
  Record(cmd);
  return line_.Write(out.data(), out.size());
}

}  // namespace torvane::sim
