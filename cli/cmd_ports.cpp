// torvane-cli ports: the serial devices of this machine, the stable names
// that lead to them, and the COM numbers the station gives them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "platform/port_map.h"
#include "platform/program_dir.h"

namespace torvane::cli {

namespace {

namespace fs = std::filesystem;

// com_numbers fill in ascending order because RunPorts walks COM numbers upward. exists is true
// when the device was seen under /dev, is the target of a by-id link, or is found by fs::exists.
struct DeviceInfo {
  std::vector<unsigned> com_numbers;
  std::vector<std::string> stable_names;  // /dev/serial/by-id/... links to it
  bool exists = false;
};

// "/dev/ttyS2" before "/dev/ttyS10".
bool NaturalLess(const std::string& a, const std::string& b) {
  // The trailing digits are split off as a number, so "/dev/ttyS2" becomes ("/dev/ttyS", 2) and
  // sorts before ("/dev/ttyS", 10). At most nine digits are read, so stoul always fits. A name
  // without digits gets 0.
  auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    const unsigned long number = digits < s.size() ? std::stoul(s.substr(digits, 9)) : 0;
    return std::make_pair(s.substr(0, digits), number);
  };
  return split(a) < split(b);
}

// The serial devices the kernel offers under the usual names, and the
// stable links to them.
void ScanDevices(std::map<std::string, DeviceInfo>& devices) {
  std::error_code error;
  // The error_code form yields no entries when the directory cannot be opened, so a missing
  // /dev/serial/by-id lists nothing instead of failing.
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
      const std::size_t n = std::char_traits<char>::length(prefix);
      // Only the prefix followed by one or more digits counts, so "ttyUSB0" matches while "ttyUSB"
      // or "ttyS0a" do not.
      if (name.size() > n && name.compare(0, n, prefix) == 0 &&
          std::all_of(name.begin() + static_cast<long>(n), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        devices[entry.path().string()].exists = true;
      }
    }
  }
  for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", error)) {
    // Links are keyed by their resolved target, so a link and the /dev entry it points to share
    // one DeviceInfo.
    const std::string target = ResolvedDevicePath(entry.path().string());
    DeviceInfo& info = devices[target];
    info.exists = true;
    info.stable_names.push_back(entry.path().string());
  }
}

int RunPorts(const CommonOptions& common) {
  const std::string program_dir = ResolveProgramDir(common.program_dir);
  const PortMap map = PortMap::Load(program_dir);
  std::map<std::string, DeviceInfo> devices;
  ScanDevices(devices);
  // Every COM number that reaches a device, whether by a ports.map entry or
  // by the platform default; entries for devices that are not there are shown
  // as missing.
  for (unsigned com = 1; com <= PortMap::kMaxComNumber; ++com) {
    const std::string device = ResolvedDevicePath(map.DevicePath(com));
    const auto known = devices.find(device);
    if (known != devices.end()) {
      known->second.com_numbers.push_back(com);
    } else if (map.HasEntry(com)) {
      std::error_code error;
      DeviceInfo& info = devices[device];
      info.exists = fs::exists(device, error);
      info.com_numbers.push_back(com);
    }
  }
  std::vector<std::string> order;
  for (const auto& [device, info] : devices) order.push_back(device);
  // The map's own order is lexicographic, which would put ttyS10 before ttyS2; NaturalLess fixes
  // that.
  std::sort(order.begin(), order.end(), NaturalLess);

  if (common.json) {
    nlohmann::json ports = nlohmann::json::array();
    for (const std::string& device : order) {
      const DeviceInfo& info = devices[device];
      nlohmann::json com = nlohmann::json::array();
      for (unsigned c : info.com_numbers) com.push_back("COM" + std::to_string(c));
      ports.push_back({{"device", device}, {"exists", info.exists}, {"com", com}, {"stable_names", info.stable_names}});
    }
    std::printf("%s\n", nlohmann::json{{"port_map", program_dir + kPortMapFileName}, {"ports", ports}}.dump().c_str());
    return 0;
  }
  std::printf("%-24s %-12s %s\n", "device", "COM", "stable names");
  for (const std::string& device : order) {
    const DeviceInfo& info = devices[device];
    std::string com;
    for (unsigned c : info.com_numbers) com += (com.empty() ? "COM" : ",COM") + std::to_string(c);
    std::string names;
    for (const std::string& n : info.stable_names) names += (names.empty() ? "" : " ") + n;
    // A missing device still prints its COM numbers, with "(missing)" after any stable names.
    if (!info.exists) names += names.empty() ? "(missing)" : " (missing)";
    std::printf("%-24s %-12s %s\n", device.c_str(), com.empty() ? "-" : com.c_str(), names.c_str());
  }
  std::printf("COM numbers come from %s%s, else COMn is /dev/ttyS<n-1>.\n", program_dir.c_str(), kPortMapFileName);
  return 0;
}

}  // namespace

CommandRun AddPortsCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub = app.add_subcommand(
      "ports", "list the serial ports: devices, their stable /dev/serial/by-id names and their COM numbers");
  AddCommonOptions(*sub, common);
  return [&common] { return RunPorts(common); };
}

}  // namespace torvane::cli
