#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "image/image_buffer.h"
#include "image/platform_def.h"
#include "image/size_text.h"
#include "image/srecord_reader.h"
#include "loader/download_settings.h"
#include "loader/loader_crc.h"
#include "platform/program_dir.h"

namespace torvane::cli {

namespace {

// "START:SIZE" or "START:END" (with `second_is_end`), numbers by the
// definition files' rule.
bool ParseRange(const std::string& text, bool second_is_end, MemRegion& range) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::uint32_t start = ParseNumber(text.substr(0, colon));
  const std::uint32_t second = ParseNumber(text.substr(colon + 1));
  if (second_is_end) {
    if (second < start) return false;
    range = {start, second};
    return true;
  }
  if (second == 0 || static_cast<std::uint64_t>(start) + second > 0x100000000ull) return false;
  range = {start, start + second - 1};
  return true;
}

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

int RunImage(Args& args) {
  CommonOptions common;
  std::string file, platform;
  std::vector<MemRegion> windows, reserved;
  bool range_check = true;
  bool reserved_given = false;
  std::uint32_t family = 0;
  while (!args.Done()) {
    bool error = false;
    if (args.TakeCommon(common, error)) {
      if (error) return static_cast<int>(ERR_BAD_PARAMS);
      continue;
    }
    const std::string arg = args.Take();
    std::string value;
    if (arg == "--platform") {
      if (!args.TakeValue(arg, platform)) return static_cast<int>(ERR_BAD_PARAMS);
    } else if (arg == "--window" || arg == "--reserved") {
      MemRegion range;
      if (!args.TakeValue(arg, value)) return static_cast<int>(ERR_BAD_PARAMS);
      if (!ParseRange(value, arg == "--reserved", range)) {
        std::fprintf(stderr, "torvane-cli image: bad %s '%s'\n", arg.c_str(), value.c_str());
        return static_cast<int>(ERR_BAD_PARAMS);
      }
      (arg == "--window" ? windows : reserved).push_back(range);
      reserved_given = reserved_given || arg == "--reserved";
    } else if (arg == "--no-range-check") {
      range_check = false;
    } else if (arg == "--model-family") {
      if (!args.TakeValue(arg, value)) return static_cast<int>(ERR_BAD_PARAMS);
      family = ParseNumber(value);
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      std::fprintf(stderr, "torvane-cli image: unknown option '%s'\n", arg.c_str());
      return static_cast<int>(ERR_BAD_PARAMS);
    }
  }
  if (file.empty() || (platform.empty() && windows.empty()) || windows.size() > kMaxImageWindows ||
      family > kMaxModelFamily) {
    std::fprintf(stderr,
                 "usage: torvane-cli image FILE (--platform NAME | --window START:SIZE ...) "
                 "[--no-range-check] [--reserved START:END ...] [--model-family 0-6] [--json]\n");
    return static_cast<int>(ERR_BAD_PARAMS);
  }

  TraceSwitch trace(common.trace);
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(ResolveProgramDir(common.program_dir));
  settings->model_family = family;
  if (reserved_given) settings->reserved.Set(reserved);

  if (!platform.empty()) {
    settings->platform.platform_name = platform;
    if (!ReadPlatformDef(settings->platform_source(), settings->platform, settings->images())) {
      std::fprintf(stderr, "torvane-cli: FLASH ERROR BAD PLATFORM (%s)\n", platform.c_str());
      return static_cast<int>(ERR_BAD_PLATFORM);
    }
  }
  ImageBuffer& fw = settings->firmware_image;
  if (!windows.empty()) {
    fw.window_count = static_cast<std::uint32_t>(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      fw.windows[i].start = windows[i].start;
      fw.windows[i].end = windows[i].end;
    }
  }
  if (!AllocateImageBuffers(settings->images())) {
    std::fprintf(stderr, "torvane-cli: %s\n", ResultOperatorText(ERR_NOMEM, 0).c_str());
    return static_cast<int>(ERR_NOMEM);
  }

  const ResultCode rc = ReadSRecordFile(settings->reserved.view(), fw, file, range_check);
  char name[kResultCodeNameSize];
  ResultCodeName(rc, name);

  std::uint64_t total = 0;
  nlohmann::json regions = nlohmann::json::array();
  if (rc == SUCCESS) {
    for (std::uint32_t i = 0; i < fw.region_count; ++i) {
      const MemRegion& r = fw.regions[i];
      const std::uint32_t crc = LoaderCrc32(fw.HostAddress(r.start), RegionSize(r));
      regions.push_back({{"start", r.start}, {"end", r.end}, {"size", RegionSize(r)}, {"crc", crc}});
      total += RegionSize(r);
    }
  }

  if (common.json) {
    nlohmann::json win = nlohmann::json::array();
    for (std::uint32_t w = 0; w < fw.window_count; ++w) {
      win.push_back({{"start", fw.windows[w].start}, {"end", fw.windows[w].end}});
    }
    nlohmann::json out{{"file", file},        {"result", {{"code", rc}, {"name", name}}},
                       {"windows", win},      {"regions", regions},
                       {"total_bytes", total}};
    if (!platform.empty()) out["platform"] = platform;
    std::printf("%s\n", out.dump().c_str());
  } else {
    std::printf("Image: %s\n", file.c_str());
    for (std::uint32_t w = 0; w < fw.window_count; ++w) {
      std::printf("Window %u: %s - %s [%s]\n", w, Hex32(fw.windows[w].start).c_str(), Hex32(fw.windows[w].end).c_str(),
                  SizeText(fw.windows[w].size()).c_str());
    }
    std::printf("Result: %s (%u)\n", name, rc);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const nlohmann::json& r = regions[i];
      std::printf("  %4zu: %s - %s %10u Bytes  CRC %s\n", i + 1, Hex32(r["start"]).c_str(), Hex32(r["end"]).c_str(), r["size"].get<std::uint32_t>(),
                  Hex32(r["crc"]).c_str());
    }
    if (rc == SUCCESS) {
      std::printf("Total: %zu region%s, %llu Bytes\n", regions.size(), regions.size() == 1 ? "" : "s",
                  static_cast<unsigned long long>(total));
    }
  }
  return static_cast<int>(rc);
}

}  // namespace torvane::cli
