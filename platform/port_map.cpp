/*
 * Turns a COM number into the device path that serves it, and checks the map file that does so.
 * Load wraps the [Ports] section of the profile file in the program directory. DevicePath and
 * HasEntry both look up the number through EntryFor, so they always agree on what counts as an
 * entry. Problem reads the same file again as raw text and hands it to ProblemInText, which names
 * lines the profile reader would skip without a word. ResolvedDevicePath stands apart: it gives
 * two names of one device a single form.
 */
#include "platform/port_map.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <system_error>

#include "platform/serial_device.h"
#include "platform/text.h"

namespace torvane {

namespace {

// Device paths (by-id names included) are longer than the usual 255-character
// profile value limit allows for in the worst case; keep the whole value.
constexpr std::size_t kMaxDevicePathLength = 1023;

constexpr std::string_view kDeviceNamespacePrefix = "\\\\.\\";

// The key is built as "COM" plus the decimal number, so 5 looks up "COM5", without regard to case.
// A missing key and one with an empty value both give "", so callers cannot tell them apart.
std::string EntryFor(const ProfileFile& profile, unsigned com_number) {
  return profile.GetString(kPortMapSection, "COM" + std::to_string(com_number), "",
                           kMaxDevicePathLength);
}

}  // namespace

PortMap PortMap::Load(const std::string& program_dir) {
  // An empty directory means no map: a default-constructed profile has no sections, so every
  // number gets its platform default.
  if (program_dir.empty()) return PortMap();
  // The name is appended directly, so `program_dir` must already end with the separator: "/opt/t/"
  // gives "/opt/t/ports.map".
  return PortMap(ProfileFile::Load(program_dir + kPortMapFileName));
}

bool PortMap::HasEntry(unsigned com_number) const { return !EntryFor(profile_, com_number).empty(); }

std::string PortMap::DevicePath(unsigned com_number) const {
  std::string path = EntryFor(profile_, com_number);
  // For example, "COM5=" with nothing after it falls back to DefaultSerialDevicePath(5), which is
  // "/dev/ttyS4" on POSIX.
  return path.empty() ? DefaultSerialDevicePath(com_number) : path;
}

std::string PortMap::Problem(const std::string& program_dir) {
  if (program_dir.empty()) return {};
  const std::string path = program_dir + kPortMapFileName;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reports no problem, as Load treats it as an empty map.
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ProblemInText(text, path);
}

// Stops at the first faulty line and reports only that one; "" means every line passed.
std::string PortMap::ProblemInText(std::string_view text, const std::string& name) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto trim = [&](std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
  };
  bool in_ports = false;
  std::map<unsigned, std::size_t> named;  // COM number -> line that named it
  std::size_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    // Line numbers start at 1 and count blank and comment lines too, so they match what an editor
    // shows.
    ++number;
    const auto fault = [&](const std::string& what) {
      return name + " line " + std::to_string(number) + ": " + what + ": \"" + std::string(line) + "\"";
    };
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // Rejects "[Ports" with no closing bracket and "[Ports] x" with text after it.
      if (close == std::string_view::npos || !trim(line.substr(close + 1)).empty()) {
        return fault("not a section header ([Ports])");
      }
      in_ports = EqualsNoCase(trim(line.substr(1, close - 1)), kPortMapSection);
      // Any header that is not Ports (in any case) returns here. After a header, in_ports is
      // therefore always true.
      if (!in_ports) return fault("the only section is [Ports]; the lines of any other would be ignored");
      continue;
    }
    if (!in_ports) return fault("outside the [Ports] section");
    const std::size_t eq = line.find('=');
    const std::string_view key = trim(line.substr(0, eq));
    // The digits are what follows "COM". At most three are allowed, so stoul cannot overflow:
    // "COM007" gives 7, "COM0" gives 0 and fails below, and "COM256" fails as too large.
    const std::string_view digits = key.size() > 3 ? key.substr(3) : std::string_view{};
    const bool com_key = StartsWithNoCase(key, "COM") && !digits.empty() && digits.size() <= 3 &&
                         digits.find_first_not_of("0123456789") == std::string_view::npos;
    const unsigned com = com_key ? static_cast<unsigned>(std::stoul(std::string(digits))) : 0;
    // A line with no '=' takes the whole line as its key, but it still fails here on the eq test.
    if (eq == std::string_view::npos || com == 0 || com > kMaxComNumber) {
      return fault("not COMn=DEVICE (n from 1 to " + std::to_string(kMaxComNumber) + ")");
    }
    if (const auto [at, added] = named.emplace(com, number); !added) {
      return fault("COM" + std::to_string(com) + " again (line " + std::to_string(at->second) +
                   " names it, and the first line wins)");
    }
  }
  return {};
}

std::string ResolvedDevicePath(const std::string& path) {
  // A Windows device name ("\\.\COM5") is no file: nothing there is a link,
  // and the file system library would turn it into a file path on the
  // current drive ("Z:\COM5" under Wine), which no longer opens the port.
  if (path.compare(0, kDeviceNamespacePrefix.size(), kDeviceNamespacePrefix) == 0) return path;
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists; on any error the input is returned
  // unchanged.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

}  // namespace torvane
