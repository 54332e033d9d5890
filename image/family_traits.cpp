/*
 * Keeps the hand-over and family trait rows as constant tables and hands out references to them.
 * Five hand-over rows are shared by the family rows. A static_assert checks each hand-over row
 * against the INFO reply layout at compile time. Both lookups always return some row, falling back
 * to kPlain or kUnknownFamily.
 */
#include "image/family_traits.h"

namespace torvane {

namespace {

using enum ChipCodeForm;
using enum FrameSends;
using enum InfoChipCodes;
using enum SetupForm;

// clang-format off
// Columns: title, version line, INFO reply size, chip codes, candidates,
// words per chip, INFO time-out, minimum version, lookup form.
constexpr HandoverTraits kPlain{HandoverVariant::kPlain,
    "TalkToFlashloader",          "Flash loader version",             84,  kPacked,        2, 3, kInfoTimeoutMs,     {4, 27}, kShort16};
// Families 1 and 5 share this row. Families 4 and 6 share kNand.
constexpr HandoverTraits kMarl{HandoverVariant::kMarl,
    "TalkToFlashloaderForMarl",   "Flash loader version(For Marl)",   116, kPairs,         2, 5, kInfoTimeoutMs,     {5, 10}, kLong32};
constexpr HandoverTraits kFenn{HandoverVariant::kFenn,
    "TalkToFlashloaderForFenn",   "Flash loader version(For Fenn)",   84,  kPackedShifted, 2, 3, kInfoTimeoutMs,     {4, 27}, kLong32};
constexpr HandoverTraits kSorrel{HandoverVariant::kSorrel,
    "TalkToFlashloaderForSorrel", "Flash loader version(For Sorrel)", 148, kPairs,         3, 7, kInfoTimeoutMs,     {5, 10}, kLong32};
constexpr HandoverTraits kNand{HandoverVariant::kNand,
    "TalkToFlashloader",          "Flash loader version",             148, kPairs,         3, 7, kInfoTimeoutNandMs, {4, 27}, kLong32};
// clang-format on

// The reply holds version and count, the chip slots, TX and RX size and five speeds.
constexpr bool InfoSizeFits(const HandoverTraits& h) {
  // kPlain has 3 packed candidates, so 3 + 1 = 4 words per chip and 4 * (2 + 16 + 2 + 5) = 100
  // bytes. That is not the 84 its row gives, so kPlain fails this check. kMarl pairs 2 candidates
  // into 2 * 2 + 1 = 5 words, and 4 * (2 + 20 + 2 + 5) = 116. kSorrel pairs 3 candidates into 7
  // words, and 4 * (2 + 28 + 2 + 5) = 148, the maximum.
  return h.info_reply_size == 4 * (2 + 4 * h.words_per_chip + 2 + 5) && h.info_reply_size <= kMaxInfoReplySize &&
         h.words_per_chip == (h.info_codes == kPairs ? 2 * h.candidates : h.candidates) + 1;
}
// A row edited out of step with its reply size, candidate count or word count stops the build
// instead of misreading INFO replies at run time.
static_assert(InfoSizeFits(kPlain) && InfoSizeFits(kMarl) && InfoSizeFits(kFenn) && InfoSizeFits(kSorrel) &&
              InfoSizeFits(kNand));

// clang-format off
constexpr FamilyTraits kFamilies[kMaxModelFamily + 1] = {
  //  chip types file          large  narrow  sends          "?!!?"  SETP               fast chunk  hand-over
    {"flash.types",           false, false, kFieldByField, false, kOneWord,          65536,      kPlain},   // 0
    {"flash_forMarl.types",   false, false, kGrouped,      true,  kTwoWords,         65536,      kMarl},    // 1 Marl
    {"flash_forMarl.types",   false, false, kFieldByField, false, kOneWord,          65536,      kFenn},    // 2 Fenn
    {"flash_forMarl.types",   false, true,  kGrouped,      false, kTwoWords,         65536,      kSorrel},  // 3 Sorrel
    {"flash_forYarrow.types", true,  true,  kGrouped,      false, kTwoWords,         131072,     kNand},    // 4 Yarrow
    {"flash_forTansy.types",  false, false, kGrouped,      false, kTwoWords,         65536,      kMarl},    // 5 Tansy
    {"flash_forYarrow.types", true,  true,  kGrouped,      false, kTwoWordsWidePage, 131072,     kNand},    // 6
};
// Used for any family number above kMaxModelFamily. Unlike row 0 it groups its sends, and its SETP
// payload is the first word alone.
constexpr FamilyTraits kUnknownFamily =
    {"flash.types",           false, false, kGrouped,      false, kFirstWordOnly,    65536,      kPlain};
// clang-format on

}  // namespace

// kPlain, and any value outside the listed enumerators, falls out of the switch to kPlain.
const HandoverTraits& HandoverTraitsOf(HandoverVariant variant) {
  switch (variant) {
    case HandoverVariant::kMarl: return kMarl;
    case HandoverVariant::kFenn: return kFenn;
    case HandoverVariant::kSorrel: return kSorrel;
    case HandoverVariant::kNand: return kNand;
    case HandoverVariant::kPlain: break;
  }
  return kPlain;
}

const FamilyTraits& FamilyTraitsOf(ModelFamily family) {
  // Indexes only after the bound check. The table has kMaxModelFamily + 1 rows, so kMaxModelFamily
  // itself is the last row.
  return family <= kMaxModelFamily ? kFamilies[family] : kUnknownFamily;
}

}  // namespace torvane
