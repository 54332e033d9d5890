/*
 * Parses fault texts into FaultSpec values and keeps a FaultPlan that counts occurrences to decide
 * when each fault fires. ParseFault cuts the text at the first '=' for the value, then at the
 * first '@' for the count, then at the first ':' for the word. The part left over must equal a
 * name in kKinds. FaultPlan keeps each spec with its own occurrence counter. Fire advances every
 * matching counter and reports whether any is inside its window, while Has and Value only read the
 * specs.
 */
#include "sim/fault_plan.h"

#include <cstdlib>
#include <cstring>

namespace torvane::sim {
namespace {

struct NamedKind {
  const char* name;
  FaultKind kind;
};

// Each kind appears once, so FaultName's first match is its name, and ParseFault accepts exactly
// these names.
constexpr NamedKind kKinds[] = {
    {"nack", FaultKind::kNack},           {"error", FaultKind::kError},
    {"bad-crc", FaultKind::kBadCrc},      {"drop", FaultKind::kDrop},
    {"astray", FaultKind::kAstray},       {"msg", FaultKind::kMessage},
    {"dump", FaultKind::kDump},           {"unplug", FaultKind::kUnplug},
    {"flip-bit", FaultKind::kFlipBit},    {"silent", FaultKind::kSilent},
    {"legacy-loader", FaultKind::kLegacyLoader},
    {"unknown-chip", FaultKind::kUnknownChip},
    {"wrong-uart", FaultKind::kWrongUart},
};

}  // namespace

// Base 0 accepts decimal, 0x hex and leading-zero octal. The whole text must be consumed, so "12x"
// fails. Values above 32 bits fail, including strtoull's overflow result.
bool ParseNumber(const std::string& text, std::uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

const char* FaultName(FaultKind kind) {
  for (const NamedKind& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  // Returned for a kind missing from kKinds.
  return "?";
}

bool ParseFault(const std::string& text, FaultSpec* out, std::string* error) {
  *out = FaultSpec{};
  std::string rest = text;
  const std::size_t eq = rest.find('=');
  if (eq != std::string::npos) {
    if (!ParseNumber(rest.substr(eq + 1), &out->value)) {
      *error = "bad value in fault '" + text + "'";
      return false;
    }
    out->has_value = true;
    rest.resize(eq);
  }
  const std::size_t at = rest.find('@');
  if (at != std::string::npos) {
    std::string count = rest.substr(at + 1);
    rest.resize(at);
    bool ok;
    // "5+" gives 5 to 0xFFFFFFFF, "2-4" gives 2 to 4, and "3" gives 3 to 3. A range whose end is
    // below its start fails. A first occurrence of 0 fails, because counting starts at 1.
    if (!count.empty() && count.back() == '+') {
      ok = ParseNumber(count.substr(0, count.size() - 1), &out->first);
      out->last = 0xFFFFFFFFu;
    } else if (const std::size_t dash = count.find('-'); dash != std::string::npos) {
      ok = ParseNumber(count.substr(0, dash), &out->first) &&
           ParseNumber(count.substr(dash + 1), &out->last) && out->last >= out->first;
    } else {
      ok = ParseNumber(count, &out->first);
      out->last = out->first;
    }
    if (!ok || out->first == 0) {
      *error = "bad count in fault '" + text + "'";
      return false;
    }
  }
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    const std::string word = rest.substr(colon + 1);
    if (word.size() != 4) {
      *error = "command word in fault '" + text + "' must have four characters";
      return false;
    }
    out->has_word = true;
    // The first character goes in the lowest byte.
    out->word = static_cast<FourCC>(static_cast<std::uint8_t>(word[0])) |
                static_cast<FourCC>(static_cast<std::uint8_t>(word[1])) << 8 |
                static_cast<FourCC>(static_cast<std::uint8_t>(word[2])) << 16 |
                static_cast<FourCC>(static_cast<std::uint8_t>(word[3])) << 24;
    rest.resize(colon);
  }
  for (const NamedKind& k : kKinds) {
    if (rest == k.name) {
      out->kind = k.kind;
      // An unplug fault without a word applies to TXDT. A flip-bit fault has no default address,
      // so it must carry a value.
      if (k.kind == FaultKind::kUnplug && !out->has_word) {
        out->has_word = true;
        out->word = MakeFourCC("TXDT");
      }
      if (k.kind == FaultKind::kFlipBit && !out->has_value) {
        *error = "fault 'flip-bit' needs an address: flip-bit=0xADDRESS";
        return false;
      }
      return true;
    }
  }
  *error = "unknown fault '" + rest + "'";
  return false;
}

// Each spec gets its own counter starting at 0.
void FaultPlan::Add(const FaultSpec& spec) { entries_.push_back({spec, 0}); }

// Every entry of this kind that names this word, or names no word, is counted even after another
// entry has fired, so overlapping specs advance together. For example, "drop@2" sees occurrence 1
// and stays quiet, fires on 2, and stays quiet from 3 on. With named_only, entries without a word
// are neither counted nor fired.
bool FaultPlan::Fire(FaultKind kind, FourCC word, bool named_only) {
  bool fire = false;
  for (Entry& e : entries_) {
    if (e.spec.kind != kind || (e.spec.has_word && e.spec.word != word)) continue;
    if (named_only && !e.spec.has_word) continue;
    ++e.seen;
    if (e.seen >= e.spec.first && e.seen <= e.spec.last) fire = true;
  }
  return fire;
}

bool FaultPlan::Has(FaultKind kind) const {
  for (const Entry& e : entries_) {
    if (e.spec.kind == kind) return true;
  }
  return false;
}

// The first entry of the kind that carries a value wins; entries without a value are skipped.
std::uint32_t FaultPlan::Value(FaultKind kind, std::uint32_t fallback) const {
  for (const Entry& e : entries_) {
    if (e.spec.kind == kind && e.spec.has_value) return e.spec.value;
  }
  return fallback;
}

}  // namespace torvane::sim
