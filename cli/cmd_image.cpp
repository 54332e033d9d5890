/*
 * Implements the image subcommand: it reads one firmware file into the firmware image buffer and
 * prints the regions that file fills, either as text or as a single JSON object. RunImage parses
 * the --window and --reserved texts and completes the format options before it builds any
 * settings, so command-line errors come first. It then resets a DownloadSettings to its startup
 * state, lays out the windows from the platform definition or from the given ranges, and allocates
 * the buffers. Finally it reads the file against the reserved regions and passes the filled buffer
 * to PrintImage. The exit code is the result code of the read, or the code of the earlier step
 * that failed.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "image/firmware_file.h"
#include "image/image_buffer.h"
#include "image/platform_def.h"
#include "image/size_text.h"
#include "job/station_loader.h"
#include "loader/download_settings.h"
#include "loader/loader_crc.h"
#include "platform/profile.h"
#include "platform/program_dir.h"
#include "platform/text.h"

namespace torvane::cli {

namespace {

// "START:SIZE" or "START:END" (with `second_is_end`), numbers by the
// definition files' rule.
bool ParseRange(const std::string& text, bool second_is_end, MemRegion& range) {
  // Both halves must be non-empty, so ":100", "100:" and a text with no colon are all refused
  // before any number is parsed.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::uint32_t start = 0, second = 0;
  if (!ParseNumberChecked(text.substr(0, colon), start) || !ParseNumberChecked(text.substr(colon + 1), second)) {
    return false;
  }
  // In the END form both bounds are inclusive, so "0x100:0x100" is a one-byte region and an END
  // below START is refused.
  if (second_is_end) {
    if (second < start) return false;
    range = {start, second};
    return true;
  }
  // The sum is taken in 64 bits so it cannot wrap. For example, 0xFFFFFF00:0x100 sums to exactly
  // 0x100000000 and is accepted with end 0xFFFFFFFF, while a size of 0x101 is refused. A size of 0
  // is refused because the end would fall below the start.
  if (second == 0 || static_cast<std::uint64_t>(start) + second > 0x100000000ull) return false;
  // The end is inclusive: "0x8000:0x100" gives {0x8000, 0x80FF}.
  range = {start, start + second - 1};
  return true;
}

// "0x" plus eight hex digits plus the terminator needs 11 bytes, which fits in the 16-byte buffer.
std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Holds the option texts exactly as CLI11 writes them. RunImage turns them into ranges and options
// only when the command runs. A family of 0 is used when --model-family is not given.
struct ImageCommand {
  std::string file, platform, base_text, format_text;
  FirmwareFileOptions options;
  std::vector<std::string> window_texts, reserved_texts;
  bool no_range_check = false;
  std::uint32_t family = 0;
};

// The windows and reserved regions given on the command line; non-zero
// (after saying why) when one does not parse.
int ParseRanges(const ImageCommand& command, std::vector<MemRegion>& windows, std::vector<MemRegion>& reserved) {
  // One loop covers both option lists: --window texts are read as START:SIZE and --reserved texts
  // as START:END, each into its own vector. The first text that fails to parse stops the loop with
  // a usage error that names the option.
  for (const auto& [texts, is_end, out, name] :
       {std::tuple{&command.window_texts, false, &windows, "--window"},
        std::tuple{&command.reserved_texts, true, &reserved, "--reserved"}}) {
    for (const std::string& text : *texts) {
      MemRegion range;
      if (!ParseRange(text, is_end, range)) {
        return BadInvocation("image", Format("bad %s '%s': %s", name, text.c_str(),
                                             is_end ? "give START:END with END >= START"
                                                    : "give START:SIZE with SIZE > 0, ending within 4 GB"));
      }
      out->push_back(range);
    }
  }
  // LayOutWindows copies the windows by index into fw.windows and relies on this limit.
  if (windows.size() > kMaxImageWindows) {
    return BadInvocation("image", Format("%zu windows given; at most %u", windows.size(),
                                         static_cast<unsigned>(kMaxImageWindows)));
  }
  // Without a platform, the given windows are the only layout the image can be read into.
  if (command.platform.empty() && windows.empty()) {
    return BadInvocation("image", "give --platform NAME or at least one --window START:SIZE");
  }
  return 0;
}

// The platform's windows (or the ones given), allocated; non-zero (after
// saying why) when the platform does not read or memory runs out.
int LayOutWindows(const std::string& platform, const std::vector<MemRegion>& windows, DownloadSettings& settings) {
  // Reading the platform fills settings.platform and the image definitions. On failure, the
  // sections of the definition file are listed as the valid choices.
  if (!platform.empty()) {
    settings.platform.platform_name = platform;
    if (!ReadPlatformDef(settings.platform_source(), settings.platform, settings.images())) {
      const std::string choices = JoinNames(ProfileFile::Load(settings.definition_file_path).SectionNames());
      std::fprintf(stderr, "torvane-cli: FLASH ERROR BAD PLATFORM (%s) in %s; the platforms are %s\n",
                   platform.c_str(), settings.definition_file_path.c_str(), choices.c_str());
      return static_cast<int>(ERR_BAD_PLATFORM);
    }
  }
  ImageBuffer& fw = settings.firmware_image;
  // Given windows replace the platform's windows, and window_count is overwritten to match the
  // given count.
  if (!windows.empty()) {
    fw.window_count = static_cast<std::uint32_t>(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      fw.windows[i].start = windows[i].start;
      fw.windows[i].end = windows[i].end;
    }
  }
  // Allocation runs only once the window layout in the settings is final.
  if (!AllocateImageBuffers(settings.images())) {
    std::fprintf(stderr, "torvane-cli: %s\n", ResultOperatorText(ERR_NOMEM, 0).c_str());
    return static_cast<int>(ERR_NOMEM);
  }
  return 0;
}

// The regions and their CRCs are computed only on success, so a failed read prints no regions and
// a total of 0. The text output reads its numbers back from the same JSON array the JSON output
// uses.
void PrintImage(const CommonOptions& common, const ImageCommand& command, const ImageBuffer& fw, ResultCode rc,
                const std::string& why) {
  char name[kResultCodeNameSize];
  ResultCodeName(rc, name);

  std::uint64_t total = 0;
  nlohmann::json regions = nlohmann::json::array();
  if (rc == SUCCESS) {
    for (std::uint32_t i = 0; i < fw.region_count; ++i) {
      const MemRegion& r = fw.regions[i];
      // The CRC covers the region's bytes as held in the host buffer, found through HostAddress
      // from the region's target address.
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
    nlohmann::json out{{"file", command.file},
                       {"format", ImageFormatName(ImageFormatOf(command.file, command.options.base.has_value()))},
                       {"result", {{"code", rc}, {"name", name}}},
                       {"windows", win},
                       {"regions", regions},
                       {"total_bytes", total}};
    // "cause" appears only when the read gave a reason.
    if (!why.empty()) out["result"]["cause"] = why;
    if (!command.platform.empty()) out["platform"] = command.platform;
    if (command.options.base) out["base"] = *command.options.base;
    std::printf("%s\n", out.dump().c_str());
    return;
  }
  std::printf("Image: %s (%s)\n", command.file.c_str(),
              ImageFormatName(ImageFormatOf(command.file, command.options.base.has_value())));
  for (std::uint32_t w = 0; w < fw.window_count; ++w) {
    std::printf("Window %u: %s - %s [%s]\n", w, Hex32(fw.windows[w].start).c_str(), Hex32(fw.windows[w].end).c_str(),
                SizeText(fw.windows[w].size()).c_str());
  }
  if (why.empty()) {
    std::printf("Result: %s (%u)\n", name, rc);
  } else {
    std::printf("Result: %s (%u): %s\n", name, rc, why.c_str());
  }
  // This is empty after a failed read, so only the header and result lines print.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const nlohmann::json& r = regions[i];
    std::printf("  %4zu: %s - %s %10u Bytes  CRC %s\n", i + 1, Hex32(r["start"]).c_str(), Hex32(r["end"]).c_str(),
                r["size"].get<std::uint32_t>(), Hex32(r["crc"]).c_str());
  }
  if (rc == SUCCESS) {
    std::printf("Total: %zu region%s, %llu Bytes\n", regions.size(), regions.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(total));
  }
}

// Options are checked before the trace switch or the settings exist. The reserved regions keep
// their startup values from ResetToStartup unless --reserved was given.
int RunImage(const CommonOptions& common, ImageCommand& command) {
  std::vector<MemRegion> windows, reserved;
  if (const int bad = ParseRanges(command, windows, reserved); bad != 0) return bad;
  if (const std::string why =
          CompleteImageOptions(command.file, command.base_text, command.format_text, command.options);
      !why.empty()) {
    return BadInvocation("image", why);
  }

  TraceSwitch trace(common.trace);
  auto settings = std::make_unique<DownloadSettings>();
  settings->ResetToStartup(ResolveProgramDir(common.program_dir));
  settings->model_family = command.family;
  if (!command.reserved_texts.empty()) settings->reserved.Set(reserved);
  if (const int failed = LayOutWindows(command.platform, windows, *settings); failed != 0) return failed;

  std::string why;
  // The reserved-region check runs unless --no-range-check was given; `why` receives the read's
  // stated cause.
  const ResultCode rc = ReadImageFileSaying(settings->reserved.view(), settings->firmware_image, command.file,
                                            !command.no_range_check, command.options, &why);
  PrintImage(common, command, settings->firmware_image, rc, why);
  return static_cast<int>(rc);
}

}  // namespace

// The command lives in a shared_ptr captured by the returned closure, so the fields CLI11 fills
// stay alive until the run. `common` is captured by reference, so the caller must keep it alive
// until then.
CommandRun AddImageCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* sub =
      app.add_subcommand("image", "read a firmware image and list its regions (exit code: the result code)");
  AddCommonOptions(*sub, common);
  auto command = std::make_shared<ImageCommand>();
  sub->add_option("FILE", command->file,
                  "the image: Intel HEX (.hex, .ihex), raw binary (.bin, or any name with --base), else S-records")
      ->required();
  sub->add_option("--base", command->base_text,
                  "address of a raw binary image's first byte (0x... or decimal); a file of S-records or Intel HEX "
                  "is refused unless --format binary")
      ->type_name("ADDR");
  sub->add_option("--format", command->format_text,
                  "the image's format, checked against its name; binary with --base reads even a text file's "
                  "bytes as they are")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(ImageFormatWords()));
  sub->add_option("--platform", command->platform, "use the platform's firmware windows")->type_name("NAME");
  // expected(1) with TakeAll makes each --window take one value, and repeated uses add up.
  sub->add_option("--window", command->window_texts, "a window of its own, instead of the platform's (repeatable)")
      ->type_name("START:SIZE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_flag("--no-range-check", command->no_range_check, "do not check the image against the reserved regions");
  sub->add_option("--reserved", command->reserved_texts, "replace the reserved regions (repeatable)")
      ->type_name("START:END")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--model-family", command->family, "handset family for the platform's flash limits")
      ->check(CLI::Range(0u, static_cast<unsigned>(kMaxModelFamily)));
  sub->footer("Numbers are hexadecimal after 0x, else decimal. Up to " + std::to_string(kMaxImageWindows) +
              " windows.");
  return [&common, command] { return RunImage(common, *command); };
}

}  // namespace torvane::cli
