#pragma once
// The decisions of the console's configuration steps ("Apply PF", OPEN,
// "Apply Area", "Apply CFG" and their "Change" counterparts) that need no
// window: what the reserved-area list and the model line say, what a binary
// file's base address answer means, which baud rate an entry names, what a
// refused platform tells the operator. Which step may follow which is
// ConsoleFlow's (station/console_flow.h); the session glues the two to the
// window.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvane {
struct LoadResult;
struct ModelMatch;
struct ReservedRegions;
}  // namespace torvane

namespace torvane::console {

// The "Baud Rate" entries, in their order.
inline constexpr std::array<std::uint32_t, 4> kBaudRates = {115200, 230400, 460800, 921600};

// The rate entry `index` names; the first for no entry (or one out of range).
std::uint32_t BaudRateOf(int index);

// The reserved-area list's lines: "%x - %x" per region, by start address.
std::vector<std::string> ReservedRegionLines(const ReservedRegions& reserved);

// The model line under the platform entry: the row and code that decided
// the reserved regions, or that no row did.
std::string ModelMatchText(const ModelMatch& match);

// The operator's answer for a binary file's first address, trimmed of
// blanks: an address when it is one number of 32 bits (decimal, 0x hex or
// 0 octal), none otherwise ("Not an address: " + text).
struct ImageBase {
  std::string text;
  std::optional<std::uint32_t> address;
};
ImageBase ParseImageBase(std::string answer);

// What a refused "Apply PF" tells the operator: a loader that cannot be
// read says so alone; any other refusal its operator text over the cause.
std::string ApplyPfRefusalText(const LoadResult& result);

// The folder part of `path` (either separator), or empty.
std::string FolderOf(const std::string& path);

}  // namespace torvane::console
