// The flash loader: contact ("*" answered by "#" and the UART letter), "SYNC"
// answered by "syn!", and framed commands (word, length, payload, CRC, "EOT.")
// answered by "rply", the echo, "+ok!" or "-err", the reply length, reply,
// CRC and "eom.". Strict where the frame and payload forms are exact: a wrong
// length, CRC or field gets an error answer naming what was wrong.

#include <mutex>

#include "loader/loader_crc.h"
#include "sim/handset_command.h"

namespace torvane::sim {
namespace {

// These are compared with the window that RunFlashLoader builds from the line, first byte lowest.
constexpr FourCC kSyncWord = MakeFourCC("SYNC");
constexpr FourCC kInfo = MakeFourCC("INFO");
constexpr FourCC kBaud = MakeFourCC("BAUD");
constexpr FourCC kSetp = MakeFourCC("SETP");
constexpr FourCC kOpen = MakeFourCC("OPEN");
constexpr FourCC kClos = MakeFourCC("CLOS");
constexpr FourCC kTxdt = MakeFourCC("TXDT");
constexpr FourCC kVrfy = MakeFourCC("VRFY");
constexpr FourCC kDone = MakeFourCC("DONE");
constexpr FourCC kFrameEnd = MakeFourCC("EOT.");

// Longest command payload the loader buffers; every command's is far shorter.
constexpr std::uint32_t kMaxCommandPayload = 256;
// OPEN's fourth payload word must be one of these two; any other value is reported against the
// whole-sector value.
constexpr std::uint32_t kOpenFlagsWhole = 0x11;
constexpr std::uint32_t kOpenFlagsPart = 0x13;
// Number of bytes, starting at the lowest flash address, carried by an injected "*dmp" block.
constexpr std::uint32_t kDumpBytes = 64;

// First word of the error record after "-err".
enum FlashErrorCode : std::uint32_t {
  kErrLength = 1,         // payload length wrong for the command (a: got, b: expected)
  kErrFrameCrc = 2,       // payload CRC wrong (a: sent, b: computed)
  kErrTrailer = 3,        // frame not ended by "EOT." (a: what came)
  kErrPayload = 4,        // a payload field is wrong (a: word index, b: got, c: expected)
  kErrNotSetUp = 5,       // flash command before "SETP"
  kErrSectorNotOpen = 6,  // write or close of a sector that is not open (a: address or index)
  kErrOutsideFlash = 7,   // range outside the flash chips (a: address, b: length)
  kErrDataCrc = 8,        // "TXDT" piece CRC wrong (a: piece, b: sent, c: computed)
  kErrProgram = 9,        // a bit would have to go from 0 to 1 (a: address, b: length)
  kErrTooLong = 10,       // "TXDT" data longer than the max. TX size (a: length, b: max)
  kErrBaud = 11,          // "BAUD" with another UART or an unsupported rate (a: uart, b: rate)
  kErrInjected = 12,      // fault injected by the simulator
};

// Only these words start a frame read in RunFlashLoader. DONE carries no payload, since
// PayloadLength gives 0 for it.
bool IsFlashCommand(FourCC w) {
  return w == kInfo || w == kBaud || w == kSetp || w == kOpen || w == kClos || w == kTxdt ||
         w == kVrfy || w == kDone;
}

// Families 0 and 2 use one word per chip slot (1+4 words = 20 bytes); the others use two (1+8
// words = 36 bytes), matching CheckSetup.
std::uint32_t SetupPayloadLength(int family) { return family == 0 || family == 2 ? 20 : 36; }

// Expected payload size in bytes; DONE and any unlisted word get 0. TXDT's 12 words cover start,
// length, piece count and two four-word piece descriptors.
std::uint32_t PayloadLength(FourCC w, int family) {
  if (w == kInfo) return 36;
  if (w == kBaud || w == kVrfy) return 8;
  if (w == kSetp) return SetupPayloadLength(family);
  if (w == kOpen) return 20;
  if (w == kClos) return 4;
  if (w == kTxdt) return 48;
  return 0;
}

// Appends the four bytes PutLe32 produces for v.
void PutWord(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::uint8_t b[4];
  PutLe32(b, v);
  out->insert(out->end(), b, b + 4);
}

// Callers index only within the payload length ReadFlashFrame already checked for the command.
std::uint32_t Word(const std::vector<std::uint8_t>& p, std::size_t index) {
  return GetLe32(p.data() + 4 * index);
}

// The 16-bit device code as the families with the short reply carry it: the
// plain family's own code, or the top half of the long code (the station
// shifts it back for the Fenn family).
std::uint32_t ShortDeviceCode(const SimChip& chip, int family) {
  // For device 0x12345678, family 2 yields 0x1234 and every other family 0x5678.
  return family == 2 ? (chip.device >> 16) & 0xFFFF : chip.device & 0xFFFF;
}

}  // namespace

// Leaves on stop or line loss, on a '?' that signals a restart, or when a handler sets the next
// stage. set_up_ and sector_open_ are cleared, so every loader start needs SETP and OPEN again.
Stage SimHandset::RunFlashLoader() {
  // The loader always starts at this rate; only BAUD changes it.
  line_.SetBaud(115200);
  set_up_ = false;
  sector_open_ = false;
  // A silent handset reads and answers nothing until the line is stopped.
  if (faults_.Has(FaultKind::kSilent)) {
    line_.WaitForStop();
    return Stage::kStopped;
  }
  // With the wrong-uart fault, every contact answer carries 'C'.
  const char letter = faults_.Has(FaultKind::kWrongUart) ? 'C' : config_.uart_letter;
  bool contact_logged = false;
  // window holds the last four non-contact bytes, newest in the top byte. filled counts bytes
  // since the last match, so a partly filled window is never compared.
  FourCC window = 0;
  int filled = 0;
  for (;;) {
    std::uint8_t b = 0;
    LineStatus s = line_.ReadByte(&b, -1);
    if (s == LineStatus::kStopped) return Stage::kStopped;
    if (s != LineStatus::kOk) return Stage::kUnplugged;
    // Every "*" is answered, but only the first is logged per loader start. Resetting filled
    // discards any partial word.
    if (b == '*') {
      const std::uint8_t pong[2] = {'#', static_cast<std::uint8_t>(letter)};
      s = line_.Write(pong, 2);
      if (!contact_logged) {
        Command cmd(MakeFourCC("*..."), "flash");
        cmd.json["cmd"] = "contact";
        cmd.json["answer"] = std::string("#") + letter;
        cmd.Result("ok");
        Record(cmd);
        contact_logged = true;
      }
      filled = 0;
    } else if (b == '?') {
      // Pings mean the station starts over: the handset was power-cycled.
      return Stage::kBootRom;
    } else {
      // After 'S','Y','N','C', 'S' sits in the low byte and 'C' in the high byte.
      window = (window >> 8) | static_cast<FourCC>(b) << 24;
      // Once four bytes have arrived, an unmatched window slides one byte per new byte, so a word
      // is found at any offset in the stream.
      if (++filled < 4) continue;
      if (window == kSyncWord) {
        filled = 0;
        Command cmd(kSyncWord, "flash");
        // named_only means only a drop fault that names SYNC can drop this answer; drops without a
        // word are counted in FlashAnswer instead.
        if (faults_.Fire(FaultKind::kDrop, kSyncWord, true)) {
          cmd.Result("dropped");
        } else {
          std::uint8_t w[4];
          PutLe32(w, MakeFourCC("syn!"));
          s = line_.Write(w, 4);
          cmd.Result("ok");
        }
        Record(cmd);
      } else if (IsFlashCommand(window)) {
        filled = 0;
        Stage next = Stage::kFlashLoader;
        s = HandleFlashCommand(window, &next);
        // A non-OK status falls through to the checks below.
        if (s == LineStatus::kOk && next != Stage::kFlashLoader) return next;
      }
    }
    // The status from a contact answer or a sync answer is checked here too.
    if (s == LineStatus::kStopped) return Stage::kStopped;
    if (s != LineStatus::kOk) return Stage::kUnplugged;
  }
}

// The frame is validated first. Then come, in order: the unplug fault, TXDT's own path, the
// injected error, the commands that need no SETP, and finally the SETP gate.
LineStatus SimHandset::HandleFlashCommand(FourCC word, Stage* next) {
  Command cmd(word, "flash");
  std::vector<std::uint8_t> payload;
  LineStatus s = LineStatus::kOk;
  // false means the frame was answered with an error or dropped; s then carries the line status to
  // return.
  if (!ReadFlashFrame(cmd, &payload, &s)) return s;
  // Unplug counts every well-formed frame of the word; the unplug itself is done under mutex_, as
  // are the flash changes in this stage.
  if (faults_.Fire(FaultKind::kUnplug, word)) {
    cmd.Result("unplugged", "fault injected");
    Record(cmd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      line_.Unplug();
    }
    *next = Stage::kUnplugged;
    // kOk lets RunFlashLoader act on next instead of treating this as a line error.
    return LineStatus::kOk;
  }
  // TXDT's data follows its frame: it takes its own injected error once the
  // data is off the line.
  if (word == kTxdt) return HandleTxdt(cmd, payload);
  // The injected error is counted for every non-TXDT command, including DONE and commands that
  // would later fail the SETP gate.
  if (faults_.Fire(FaultKind::kError, word)) return FlashError(cmd, kErrInjected);
  if (word == kInfo) return HandleInfo(cmd, payload);
  if (word == kBaud) return HandleBaud(cmd, payload);
  if (word == kSetp) return HandleSetp(cmd, payload);
  if (word == kDone) return HandleDone(cmd, next);
  // OPEN, CLOS and VRFY need a prior SETP; INFO, BAUD, SETP and DONE do not.
  if (!set_up_) return FlashError(cmd, kErrNotSetUp);
  if (word == kOpen) return HandleOpen(cmd, payload);
  if (word == kClos) return HandleClos(cmd, payload);
  return HandleVrfy(cmd, payload);
}

// Reads a 4-byte length, then the payload, then an 8-byte tail (CRC and "EOT.") or, for an empty
// payload, just the 4-byte trailer. Returns true only when the payload has exactly the command's
// expected length.
bool SimHandset::ReadFlashFrame(Command& cmd, std::vector<std::uint8_t>* payload, LineStatus* status) {
  auto dealt_with = [&](LineStatus s) {
    *status = s;
    return false;
  };
  // A frame whose bytes stop coming is dropped; the loader goes back to
  // scanning for a command word.
  auto incomplete = [&](LineStatus s) {
    // Only a timeout counts as an incomplete frame; other statuses pass through unchanged.
    if (s != LineStatus::kTimeout) return dealt_with(s);
    cmd.Result("dropped", "frame incomplete");
    Record(cmd);
    return dealt_with(LineStatus::kOk);
  };
  std::uint8_t head[4];
  LineStatus s = line_.ReadExact(head, 4, kFrameIdleMs);
  if (s != LineStatus::kOk) return incomplete(s);
  const std::uint32_t length = GetLe32(head);
  cmd.json["len"] = length;
  const std::uint32_t expected = PayloadLength(cmd.word, config_.family);
  // An oversized length is answered at once. Its payload bytes stay on the line and are scanned as
  // a byte stream by RunFlashLoader.
  if (length > kMaxCommandPayload) return dealt_with(FlashError(cmd, kErrLength, length, expected));
  payload->assign(length, 0);
  std::uint8_t tail[8];
  const std::size_t tail_len = length > 0 ? 8 : 4;
  s = line_.ReadExact(payload->data(), length, kFrameIdleMs);
  if (s == LineStatus::kOk) s = line_.ReadExact(tail, tail_len, kFrameIdleMs);
  if (s != LineStatus::kOk) return incomplete(s);
  if (length > 0) {
    // The CRC and the trailer are checked before the length, so an OPEN with a well-formed 16-byte
    // payload gets kErrLength with a=16, b=20.
    const std::uint32_t crc = LoaderCrc32(payload->data(), length);
    if (GetLe32(tail) != crc) return dealt_with(FlashError(cmd, kErrFrameCrc, GetLe32(tail), crc));
  }
  // The trailer is always the last four bytes of the tail.
  const std::uint32_t trailer = GetLe32(tail + tail_len - 4);
  if (trailer != kFrameEnd) return dealt_with(FlashError(cmd, kErrTrailer, trailer));
  if (length != expected) return dealt_with(FlashError(cmd, kErrLength, length, expected));
  return true;
}

LineStatus SimHandset::HandleInfo(Command& cmd, const std::vector<std::uint8_t>& payload) {
  // Word 0 must be 0 to 4; the error reports word index 0, the value received, and 4.
  if (Word(payload, 0) > 4) return FlashError(cmd, kErrPayload, 0, Word(payload, 0), 4);
  cmd.Result("ok");
  return FlashAnswer(cmd, InfoReply());
}

LineStatus SimHandset::HandleBaud(Command& cmd, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t uart = Word(payload, 0), rate = Word(payload, 1);
  cmd.json["uart"] = uart;
  cmd.json["baud"] = rate;
  bool supported = false;
  // The rate must equal a nonzero entry of the configured speeds.
  for (std::uint32_t sp : config_.speeds) supported = supported || (sp != 0 && sp == rate);
  // UART index 1 stands for letter 'B'; any other letter is index 0.
  const std::uint32_t own_uart = config_.uart_letter == 'B' ? 1 : 0;
  if (uart != own_uart || !supported) return FlashError(cmd, kErrBaud, uart, rate);
  cmd.Result("ok");
  LineStatus s = FlashAnswer(cmd, {});
  // The answer goes out at the old rate; only then does the UART switch.
  if (s == LineStatus::kOk) s = line_.WaitSent();
  line_.SetBaud(rate);
  return s;
}

LineStatus SimHandset::HandleSetp(Command& cmd, const std::vector<std::uint8_t>& payload) {
  std::string why;
  // The reason goes only into the log; the error record's a, b and c stay 0.
  if (!CheckSetup(payload, &why)) {
    cmd.json["why"] = why;
    return FlashError(cmd, kErrPayload);
  }
  set_up_ = true;
  cmd.Result("ok");
  std::vector<std::uint8_t> reply;
  // The reply is the number of chips.
  PutWord(&reply, static_cast<std::uint32_t>(flash_.Chips().size()));
  return FlashAnswer(cmd, reply);
}

LineStatus SimHandset::HandleOpen(Command& cmd, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t w0 = Word(payload, 0);
  // Word 0 holds the chip in its high half and the sector in its low half; for example, 0x00010003
  // means chip 1, sector 3.
  const std::uint32_t chip = w0 >> 16, sector = w0 & 0xFFFF;
  cmd.json["chip"] = chip;
  cmd.json["sector"] = sector;
  cmd.json["addr"] = Word(payload, 1);
  cmd.json["size"] = Word(payload, 2);
  cmd.json["flags"] = Word(payload, 3);
  const auto& chips = flash_.Chips();
  if (chip >= chips.size() || sector >= chips[chip].SectorCount()) {
    return FlashError(cmd, kErrPayload, 0, w0);
  }
  const SimChip& c = chips[chip];
  // With base 0x01000000 and boundaries {0, 0x2000, 0x4000}, sector 1 must be opened at 0x01002000
  // with size 0x2000.
  const std::uint32_t start = c.base + c.boundaries[sector];
  const std::uint32_t size = c.boundaries[sector + 1] - c.boundaries[sector];
  if (Word(payload, 1) != start) return FlashError(cmd, kErrPayload, 1, Word(payload, 1), start);
  if (Word(payload, 2) != size) return FlashError(cmd, kErrPayload, 2, Word(payload, 2), size);
  const std::uint32_t flags = Word(payload, 3);
  if (flags != kOpenFlagsWhole && flags != kOpenFlagsPart) {
    return FlashError(cmd, kErrPayload, 3, flags, kOpenFlagsWhole);
  }
  if (Word(payload, 4) != 0xFF) return FlashError(cmd, kErrPayload, 4, Word(payload, 4), 0xFF);
  {
    // NOR flash erases whole sectors, whatever part of it will be written.
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole sector is erased even for a partial open (flags 0x13).
    flash_.EraseSector(chip, sector);
  }
  // Only one sector is tracked; a new OPEN replaces the previous one without closing it.
  sector_open_ = true;
  open_chip_ = chip;
  open_sector_ = sector;
  cmd.Result("ok");
  return FlashAnswer(cmd, {});
}

LineStatus SimHandset::HandleClos(Command& cmd, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t sector = Word(payload, 0);
  cmd.json["sector"] = sector;
  // CLOS carries only a sector index, so only the sector number is compared, not the chip.
  if (!sector_open_ || sector != open_sector_) return FlashError(cmd, kErrSectorNotOpen, sector);
  sector_open_ = false;
  // flip_done_ is not cleared when the loader restarts, so the bit flips once. It flips only when
  // the sector being closed holds the address; otherwise the fault waits for that sector.
  if (faults_.Has(FaultKind::kFlipBit) && !flip_done_) {
    const std::uint32_t address = faults_.Value(FaultKind::kFlipBit, 0);
    std::uint32_t chip, sec;
    if (flash_.Locate(address, &chip, &sec) && chip == open_chip_ && sec == open_sector_) {
      std::lock_guard<std::mutex> lock(mutex_);
      flash_.FlipBit(address, 0);
      flip_done_ = true;
      cmd.json["fault"] = "flip-bit";
    }
  }
  cmd.Result("ok");
  return FlashAnswer(cmd, {});
}

LineStatus SimHandset::HandleVrfy(Command& cmd, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t address = Word(payload, 0), count = Word(payload, 1);
  cmd.json["addr"] = address;
  cmd.json["count"] = count;
  // Ranges reaching outside the chips are refused before the CRC is taken.
  if (!flash_.Contains(address, count)) return FlashError(cmd, kErrOutsideFlash, address, count);
  std::uint32_t crc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    crc = flash_.Crc(address, count);
  }
  cmd.json["crc"] = crc;
  cmd.Result("ok");
  std::vector<std::uint8_t> reply;
  PutWord(&reply, crc);
  return FlashAnswer(cmd, reply);
}

LineStatus SimHandset::HandleDone(Command& cmd, Stage* next) {
  // The loader's work is over; the handset restarts into its firmware.
  cmd.Result("ok");
  LineStatus s = FlashAnswer(cmd, {});
  if (s == LineStatus::kOk) s = line_.WaitSent();
  std::string error;
  // A failure to write the dump is ignored; the answer has already gone out.
  if (!config_.output_dir.empty()) WriteFlashDump(&error);
  *next = config_.firmware ? Stage::kFirmware : Stage::kFinished;
  return s;
}

LineStatus SimHandset::HandleTxdt(Command& cmd, const std::vector<std::uint8_t>& payload) {
  const std::uint32_t start = Word(payload, 0), length = Word(payload, 1);
  // The piece count is the low 16 bits of word 3, taken from bytes 12 and 13.
  const std::uint32_t pieces = payload[12] | payload[13] << 8;
  cmd.json["addr"] = start;
  cmd.json["count"] = length;
  // Two piece descriptors fit the payload.
  if (pieces == 0 || pieces > 2) return FlashError(cmd, kErrPayload, 3, pieces, 1);
  std::uint64_t total = 0;
  // Piece counts at words 6 and 10 are summed in 64 bits before any check, because the data must
  // be drained whatever is wrong.
  for (std::uint32_t i = 0; i < pieces; ++i) total += Word(payload, 5 + 4 * i + 1);
  // The raw data follows the frame whatever is wrong with it; take it off the
  // line first so that the answer and the next command stay in step.
  const bool too_long = total > config_.max_tx;
  std::vector<std::uint8_t> data(too_long ? 0 : total);
  if (too_long) {
    std::uint8_t sink[512];
    for (std::uint64_t done = 0; done < total;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, total - done));
      const LineStatus s = line_.ReadExact(sink, n, kFrameIdleMs);
      // A timeout while draining ends quietly, with no answer and no log entry.
      if (s != LineStatus::kOk) return s == LineStatus::kTimeout ? LineStatus::kOk : s;
      done += n;
    }
    return FlashError(cmd, kErrTooLong, static_cast<std::uint32_t>(total), config_.max_tx);
  }
  LineStatus s = line_.ReadExact(data.data(), data.size(), kFrameIdleMs);
  if (s == LineStatus::kTimeout) {
    cmd.Result("dropped", "data incomplete");
    Record(cmd);
    return LineStatus::kOk;
  }
  if (s != LineStatus::kOk) return s;
  // The injected error and the SETP gate apply only after the data is off the line.
  if (faults_.Fire(FaultKind::kError, kTxdt)) return FlashError(cmd, kErrInjected);
  if (!set_up_) return FlashError(cmd, kErrNotSetUp);
  // For example, length 0x100 with pieces of 0x80 and 0x40 gives an error with b=0xC0.
  if (total != length) return FlashError(cmd, kErrPayload, 1, length, static_cast<std::uint32_t>(total));
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const std::uint32_t offset = Word(payload, 5 + 4 * i);
    const std::uint32_t count = Word(payload, 6 + 4 * i);
    const std::uint32_t crc = Word(payload, 7 + 4 * i);
    // Data bytes are consumed piece after piece in order. The offset only places each piece
    // relative to start, and offset+count must not pass length.
    if (static_cast<std::uint64_t>(offset) + count > length) {
      return FlashError(cmd, kErrPayload, 5 + 4 * i, offset, length);
    }
    const std::uint32_t got = LoaderCrc32(data.data() + at, count);
    if (got != crc) return FlashError(cmd, kErrDataCrc, i, crc, got);
    at += count;
  }
  // Every byte must land in the open sector.
  const SimChip& chip = flash_.Chips()[open_chip_];
  // The sector bounds come from the last OPEN and are read before sector_open_ is tested.
  const std::uint64_t sec_first = chip.base + chip.boundaries[open_sector_];
  const std::uint64_t sec_end = chip.base + chip.boundaries[open_sector_ + 1];
  if (!sector_open_ || start < sec_first || static_cast<std::uint64_t>(start) + length > sec_end) {
    return FlashError(cmd, kErrSectorNotOpen, start);
  }
  bool programmed = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    at = 0;
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const std::uint32_t offset = Word(payload, 5 + 4 * i);
      const std::uint32_t count = Word(payload, 6 + 4 * i);
      // Program is called first in the expression, so every piece is attempted even after an
      // earlier one failed.
      programmed = flash_.Program(start + offset, data.data() + at, count) && programmed;
      at += count;
    }
  }
  if (!programmed) return FlashError(cmd, kErrProgram, start, length);
  cmd.Result("ok");
  return FlashAnswer(cmd, {});
}

bool SimHandset::CheckSetup(const std::vector<std::uint8_t>& payload, std::string* why) const {
  // Word 0 must be 2.
  if (Word(payload, 0) != 2) {
    *why = "first word is not 2";
    return false;
  }
  const auto& chips = flash_.Chips();
  const int family = config_.family;
  const bool short_form = family == 0 || family == 2;
  // All four slots are checked; slots beyond the chip count must hold zeros.
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    std::uint32_t want_a = 0, want_b = 0;
    if (slot < chips.size()) {
      const SimChip& c = chips[slot];
      const std::uint32_t kind = static_cast<std::uint32_t>(c.kind);
      const std::uint32_t mfr = c.manufacturer & 0xFF;
      if (short_form) {
        // Bits 0-15 hold the device, 16-23 the manufacturer's low byte, 24-27 the method and 28-31
        // the kind. Short device 0x1234, manufacturer 0x01, method 2 and Intel give 0x12011234.
        want_a = ShortDeviceCode(c, family) | mfr << 16 | (c.write_method & 0xF) << 24 | (kind & 0xF) << 28;
      } else {
        want_a = c.device;
        // want_b holds the manufacturer in the top byte and the method below it. In family 6 it
        // then holds the kind at bit 12 and a 12-bit page buffer, so 0x89, method 2, Intel and
        // 0x200 give 0x89021200. Other families use the kind at bit 8 and an 8-bit buffer.
        want_b = mfr << 24 | (c.write_method & 0xFF) << 16;
        want_b |= family == 6 ? (kind & 0xFF) << 12 | (c.page_buffer & 0xFFF)
                              : (kind & 0xFF) << 8 | (c.page_buffer & 0xFF);
      }
    }
    // The short form reads words 1 to 4; the long form reads pairs at 1+2·slot and 2+2·slot.
    const std::uint32_t got_a = Word(payload, short_form ? 1 + slot : 1 + 2 * slot);
    const std::uint32_t got_b = short_form ? 0 : Word(payload, 2 + 2 * slot);
    if (got_a != want_a || got_b != want_b) {
      char text[120];
      std::snprintf(text, sizeof text, "chip slot %u: got 0x%08x/0x%08x, expected 0x%08x/0x%08x",
                    slot, got_a, got_b, want_a, want_b);
      *why = text;
      return false;
    }
  }
  return true;
}

// The reply holds a version word, the chip count, four slot records, max_tx, max_rx and five
// speeds. That makes 21 words for families 0 and 2, 29 for families 1 and 5, and 37 for the
// others.
std::vector<std::uint8_t> SimHandset::InfoReply() const {
  const int family = config_.family;
  const bool unknown = faults_.Has(FaultKind::kUnknownChip);
  std::uint8_t major = config_.fl_major, minor = config_.fl_minor;
  if (faults_.Has(FaultKind::kLegacyLoader)) {
    // One step below the family's minimum version.
    const bool marl_like = family == 1 || family == 3 || family == 5;
    // Each chosen version sits one step below the minimum for its family group.
    major = marl_like ? 5 : 4;
    minor = marl_like ? 9 : 26;
  }
  const auto& chips = flash_.Chips();
  std::vector<std::uint8_t> r;
  // Major goes in the high byte, so 5.9 becomes 0x0509.
  PutWord(&r, static_cast<std::uint32_t>(major) << 8 | minor);
  PutWord(&r, static_cast<std::uint32_t>(chips.size()));
  for (std::size_t slot = 0; slot < 4; ++slot) {
    // A chip's codes go in the column of its kind (AMD 0, Intel 1, NAND 2), and the other columns
    // stay zero.
    std::uint32_t mfr[3] = {0, 0, 0}, dev[3] = {0, 0, 0}, base = 0;
    if (slot < chips.size()) {
      const SimChip& c = chips[slot];
      const std::size_t k = static_cast<std::size_t>(c.kind);
      mfr[k] = unknown ? 0x00FF : c.manufacturer;
      dev[k] = unknown ? 0xDEAD : c.device;
      base = c.base;
    }
    // These families carry only columns 0 and 1, so a NAND chip's codes are not sent. Each word is
    // the manufacturer in the high half and the short device code below it. With the unknown-chip
    // fault, 0xDEAD is sent unshifted.
    if (family == 0 || family == 2) {
      for (std::size_t k = 0; k < 2; ++k) {
        SimChip shown;
        shown.device = dev[k];
        // Only device is set on shown, which is all ShortDeviceCode reads.
        PutWord(&r, mfr[k] << 16 | (unknown ? dev[k] : ShortDeviceCode(shown, family)));
      }
    } else {
      // Families 1 and 5 carry two kind columns; the others carry three.
      const std::size_t pairs = family == 1 || family == 5 ? 2 : 3;
      for (std::size_t k = 0; k < pairs; ++k) {
        PutWord(&r, mfr[k] << 16);
        PutWord(&r, dev[k]);
      }
    }
    PutWord(&r, base);
  }
  PutWord(&r, config_.max_tx);
  PutWord(&r, config_.max_rx);
  // Exactly five speed words are sent: extra entries are cut and missing ones are zero.
  for (std::size_t i = 0; i < 5; ++i) PutWord(&r, i < config_.speeds.size() ? config_.speeds[i] : 0);
  return r;
}

// A "*msg" block holds the word, the text length, the text, its CRC and "msg.". Any other word
// sends a dump: word, first and last address, byte count, data, CRC and "dmp.".
LineStatus SimHandset::SendUnsolicited(FourCC word) {
  std::vector<std::uint8_t> out;
  PutWord(&out, word);
  if (word == MakeFourCC("*msg")) {
    const std::string& text = config_.message_text;
    PutWord(&out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    PutWord(&out, LoaderCrc32(text.data(), text.size()));
    PutWord(&out, MakeFourCC("msg."));
  } else {
    const std::uint32_t low = flash_.LowestAddress();
    std::vector<std::uint8_t> data(kDumpBytes);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flash_.Read(low, kDumpBytes, data.data());
    }
    PutWord(&out, low);
    PutWord(&out, low + kDumpBytes - 1);
    PutWord(&out, kDumpBytes);
    out.insert(out.end(), data.begin(), data.end());
    PutWord(&out, LoaderCrc32(data.data(), data.size()));
    PutWord(&out, MakeFourCC("dmp."));
  }
  return line_.Write(out.data(), out.size());
}

// The error record is five words: code, command word, a, b and c. It is sent with "-err".
LineStatus SimHandset::FlashError(Command& cmd, std::uint32_t code, std::uint32_t a, std::uint32_t b,
                                  std::uint32_t c) {
  cmd.json["error"] = code;
  // A result already set in the log entry is kept; otherwise the entry gets "err".
  if (!cmd.json.contains("result")) cmd.json["result"] = "err";
  std::vector<std::uint8_t> record;
  PutWord(&record, code);
  PutWord(&record, cmd.word);
  PutWord(&record, a);
  PutWord(&record, b);
  PutWord(&record, c);
  return FlashAnswer(cmd, record, false);
}

// astray, msg and dump go out before the answer, each only if the previous write succeeded. The
// drop and bad-crc counters advance whatever the line status. The log entry is recorded before the
// answer is written.
LineStatus SimHandset::FlashAnswer(Command& cmd, const std::vector<std::uint8_t>& reply, bool ok) {
  std::vector<std::string> faults;
  LineStatus s = LineStatus::kOk;
  if (faults_.Fire(FaultKind::kAstray, cmd.word)) {
    faults.push_back("astray");
    s = line_.Write("?!!?");
  }
  if (s == LineStatus::kOk && faults_.Fire(FaultKind::kMessage, cmd.word)) {
    faults.push_back("msg");
    s = SendUnsolicited(MakeFourCC("*msg"));
  }
  if (s == LineStatus::kOk && faults_.Fire(FaultKind::kDump, cmd.word)) {
    faults.push_back("dump");
    s = SendUnsolicited(MakeFourCC("*dmp"));
  }
  const bool drop = faults_.Fire(FaultKind::kDrop, cmd.word);
  // Short-circuiting means bad-crc occurrences are counted only for answers with a body.
  const bool bad_crc = !reply.empty() && faults_.Fire(FaultKind::kBadCrc, cmd.word);
  if (drop) faults.push_back("drop");
  // When both faults fire, only drop is logged, although the bad-crc counter has still advanced.
  if (bad_crc && !drop) faults.push_back("bad-crc");
  if (!faults.empty()) cmd.json["fault"] = faults;
  Record(cmd);
  // A dropped answer sends nothing yet returns kOk, so the loader keeps scanning.
  if (s != LineStatus::kOk || drop) return s;
  std::vector<std::uint8_t> out;
  PutWord(&out, MakeFourCC("rply"));
  PutWord(&out, cmd.word);
  PutWord(&out, ok ? MakeFourCC("+ok!") : MakeFourCC("-err"));
  PutWord(&out, static_cast<std::uint32_t>(reply.size()));
  if (!reply.empty()) {
    out.insert(out.end(), reply.begin(), reply.end());
    // The fault flips bit 16, turning 0x12345678 into 0x12355678. An empty reply carries no CRC
    // word at all.
    PutWord(&out, LoaderCrc32(reply.data(), reply.size()) ^ (bad_crc ? 0x00010000u : 0));
  }
  PutWord(&out, MakeFourCC("eom."));
  return line_.Write(out.data(), out.size());
}

}  // namespace torvane::sim
