#pragma once
// Faults injected by name and count. A fault is written NAME[:WORD][@COUNT][=VALUE]:
//   NAME   what goes wrong (see FaultKind);
//   WORD   restricts the fault to one command word, e.g. "TXDT" or "data";
//   COUNT  which occurrences fire, counted from 1: "3", "2-4" or "5+" (from
//          the 5th on); default 1;
//   VALUE  a parameter (the address of "flip-bit").
// Occurrences are counted over the handset's life, across restarts, so a
// fault fires once however often the station retries.

#include <cstdint>
#include <string>
#include <vector>

#include "loader/fourcc.h"

namespace torvane::sim {

enum class FaultKind {
  kNack,          // boot loader command answered "nack"
  kError,         // flash loader command answered "-err"
  kBadCrc,        // CRC of an answer that carries one is corrupted
  kDrop,          // answer not sent at all
  kAstray,        // "?!!?" sent before a flash loader answer
  kMessage,       // "*msg" block sent before a flash loader answer
  kDump,          // "*dmp" block sent before a flash loader answer
  kUnplug,        // pty closed when the command arrives (default word TXDT)
  kFlipBit,       // one bit of flash flips when its sector is closed
  kSilent,        // the handset never answers anything
  kLegacyLoader,  // flash loader reports a version below the family's minimum
  kUnknownChip,   // flash loader reports chip codes no types file knows
  kWrongUart,     // contact answer carries "C" instead of the UART letter
};

struct FaultSpec {
  FaultKind kind = FaultKind::kNack;
  bool has_word = false;
  FourCC word = 0;
  std::uint32_t first = 1;
  std::uint32_t last = 1;  // 0xFFFFFFFF for "N+"
  std::uint32_t value = 0;
  bool has_value = false;
};

// A 32-bit number in C notation (decimal, 0x hex, 0 octal), the whole text.
bool ParseNumber(const std::string& text, std::uint32_t* out);

// Parses one fault text; false with `error` set when it is malformed.
bool ParseFault(const std::string& text, FaultSpec* out, std::string* error);
const char* FaultName(FaultKind kind);

class FaultPlan {
 public:
  void Add(const FaultSpec& spec);
  // Counts one occurrence of `kind` for `word` and says whether a fault fires.
  // With `named_only`, only faults that name the word take part (sync
  // answers do not count towards a fault that names no word).
  bool Fire(FaultKind kind, FourCC word, bool named_only = false);
  // True when a fault of this kind is configured at all (switch-like faults).
  bool Has(FaultKind kind) const;
  // The value of the first fault of this kind, or `fallback`.
  std::uint32_t Value(FaultKind kind, std::uint32_t fallback) const;

 private:
  struct Entry {
    FaultSpec spec;
    std::uint32_t seen = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace torvane::sim
