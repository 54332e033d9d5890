/*
 * Turns the console's configuration answers into values and texts without touching a window. Each
 * function is independent and reads only its arguments and the baud-rate table, so the session may
 * call them in any order.
 */
#include "console_core/configuration_steps.h"

#include <algorithm>
#include <cstdlib>

#include "image/reserved_regions.h"
#include "job/model_table.h"
#include "job/station_loader.h"
#include "platform/text.h"

namespace torvane::console {

std::uint32_t BaudRateOf(int index) {
  // The bounds test falls back to the first rate for -1 (no entry) or any other index outside the
  // table: BaudRateOf(-1) is 115200, BaudRateOf(2) is 460800.
  return index >= 0 && index < static_cast<int>(kBaudRates.size()) ? kBaudRates[static_cast<std::size_t>(index)]
                                                                    : kBaudRates[0];
}

std::vector<std::string> ReservedRegionLines(const ReservedRegions& reserved) {
  // Only the first `count` entries of the list hold regions; copying them leaves the shared list
  // unsorted.
  std::vector<MemRegion> regions(reserved.list.begin(), reserved.list.begin() + reserved.count);
  std::sort(regions.begin(), regions.end(), [](const MemRegion& a, const MemRegion& b) { return a.start < b.start; });
  std::vector<std::string> lines;
  for (const MemRegion& r : regions) {
    lines.push_back(Format("%x - %x", static_cast<unsigned>(r.start), static_cast<unsigned>(r.end)));
  }
  return lines;
}

std::string ModelMatchText(const ModelMatch& match) {
  if (match.fallback()) return "No model row matches: fallback regions, family 0";
  // With fragment A and refinement B the code reads "A" + "B"; without a refinement it reads just
  // "A".
  const std::string code = match.refinement.empty() ? "\"" + match.fragment + "\""
                                                    : "\"" + match.fragment + "\" + \"" + match.refinement + "\"";
  return Format("Model row %d (%s), family %d", static_cast<int>(match.row), code.c_str(), static_cast<int>(match.family));
}

ImageBase ParseImageBase(std::string answer) {
  // An all-blank answer becomes empty here, and the next erase then removes nothing.
  answer.erase(0, answer.find_first_not_of(" \t"));
  answer.erase(answer.find_last_not_of(" \t") + 1);
  ImageBase base{std::move(answer), std::nullopt};
  const std::string& text = base.text;
  // strtoull accepts a leading minus and negates, so "-0" would parse as 0; a minus is refused
  // before parsing.
  if (text.empty() || text[0] == '-') return base;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Base 0 takes decimal, 0x hex or leading-0 octal; "0x8000" gives 32768. Trailing text, or
  // anything above 32 bits such as 0x100000000, leaves `address` empty.
  if (end == nullptr || *end != '\0' || value > 0xFFFFFFFFull) return base;
  base.address = static_cast<std::uint32_t>(value);
  return base;
}

std::string ApplyPfRefusalText(const LoadResult& result) {
  // When the cause contains this phrase, the cause is shown alone; otherwise the operator text
  // comes first, a blank line, then the cause.
  const bool loader_read = result.cause.find("FILE don't exist") != std::string::npos;
  return loader_read ? result.cause : result.operator_text + "\n\n" + result.cause;
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace torvane::console
