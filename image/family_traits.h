#pragma once
// Everything that differs between the handset families, one row per family.
// The model table picks the family; the platform reader, the chip types
// lookup and the loader protocols read their differences from its row and
// never compare family numbers themselves.

#include <cstdint>

#include "image/model_family.h"

namespace torvane {

// How a command frame is handed to the link; the bytes are the same.
enum class FrameSends {
  kFieldByField,  // command, length, payload, CRC, trailer: five sends
  kGrouped,       // command+length, payload, CRC+trailer: at most three sends
};

// How a chip's codes key the chip types file: "0x%04x_0x%04x" with the
// 16-bit device code, or "0x%04x_0x%08lx" with the 32-bit one.
enum class ChipCodeForm { kShort16, kLong32 };

// One chip slot of the "SETP" payload.
enum class SetupForm {
  kFirstWordOnly,     // no slots at all: the payload is the first word alone
  kOneWord,           // command set, write algorithm, manufacturer, 16-bit device code
  kTwoWords,          // long device code; manufacturer, algorithm, set << 8, page size (8 bits)
  kTwoWordsWidePage,  // long device code; manufacturer, algorithm, set << 12, page size (12 bits)
};

// The flash loader hand-over routine.
enum class HandoverVariant { kPlain, kMarl, kFenn, kSorrel, kNand };

// How the "INFO" reply describes one chip slot.
enum class InfoChipCodes {
  kPacked,         // per candidate one word: manufacturer in bits 16-23, device in bits 0-15
  kPackedShifted,  // as kPacked; the device code is read as bits 0-15 shifted up by 16
  kPairs,          // per candidate two words: manufacturer word, 32-bit device code
};

struct LoaderVersion {
  std::uint32_t major;
  std::uint32_t minor;
};

// The longest "INFO" reply of any routine.
inline constexpr std::uint32_t kMaxInfoReplySize = 148;
inline constexpr std::uint32_t kInfoTimeoutMs = 3000;
inline constexpr std::uint32_t kInfoTimeoutNandMs = 7000;

// What one hand-over routine expects of the flash loader and how it logs.
struct HandoverTraits {
  HandoverVariant variant;
  const char* title;         // first line: "<title> (using COM%d)\n"
  const char* version_name;  // version line: "<version_name>: V%u.%u\n"
  std::uint32_t info_reply_size;
  InfoChipCodes info_codes;
  std::uint32_t candidates;      // AMD and Intel, then NAND when 3
  std::uint32_t words_per_chip;  // identification words plus the start address
  std::uint32_t info_timeout_ms;
  LoaderVersion min_version;     // older flash loaders are refused
  ChipCodeForm chip_codes;       // which lookup builds the chip types
};

// The routine's own traits, whichever family runs it.
const HandoverTraits& HandoverTraitsOf(HandoverVariant variant);

struct FamilyTraits {
  const char* chip_types_file;
  // Flash entries of memory interface type 1 may be up to 256 MB instead of 64.
  bool large_flash;
  // The boot loader type is bits 16-23 of its first "info" word, not 16-31.
  bool narrow_boot_type;
  FrameSends frame_sends;
  // The flash loader reports a lost frame with "?!!?", which ends a wait.
  bool watches_astray;
  SetupForm setup_form;
  // Programming chunk when the link runs above 115200 baud.
  std::uint32_t fast_chunk;
  const HandoverTraits& handover;
};

// The row of `family`; a number outside 0..kMaxModelFamily gets the row the
// station has always used for an unknown family (plain hand-over, grouped
// sends, a "SETP" of the first word alone).
const FamilyTraits& FamilyTraitsOf(ModelFamily family);

}  // namespace torvane
