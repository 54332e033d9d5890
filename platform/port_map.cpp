#include "platform/port_map.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/serial_device.h"

namespace torvane {

namespace {

// Device paths (by-id names included) are longer than the usual 255-character
// profile value limit allows for in the worst case; keep the whole value.
constexpr std::size_t kMaxDevicePathLength = 1023;

constexpr std::string_view kDeviceNamespacePrefix = "\\\\.\\";

std::string EntryFor(const ProfileFile& profile, unsigned com_number) {
  return profile.GetString(kPortMapSection, "COM" + std::to_string(com_number), "",
                           kMaxDevicePathLength);
}

}  // namespace

PortMap PortMap::Load(const std::string& program_dir) {
  if (program_dir.empty()) return PortMap();
  return PortMap(ProfileFile::Load(program_dir + kPortMapFileName));
}

bool PortMap::HasEntry(unsigned com_number) const { return !EntryFor(profile_, com_number).empty(); }

std::string PortMap::DevicePath(unsigned com_number) const {
  std::string path = EntryFor(profile_, com_number);
  return path.empty() ? DefaultSerialDevicePath(com_number) : path;
}

std::string ResolvedDevicePath(const std::string& path) {
  // A Windows device name ("\\.\COM5") is no file: nothing there is a link,
  // and the file system library would turn it into a file path on the
  // current drive ("Z:\COM5" under Wine), which no longer opens the port.
  if (path.compare(0, kDeviceNamespacePrefix.size(), kDeviceNamespacePrefix) == 0) return path;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

}  // namespace torvane
