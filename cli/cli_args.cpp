/*
 * Shared command-line helpers for the subcommands: they declare the common options, report a bad
 * invocation on stderr (and also as a JSON event once main has switched that on), parse a 32-bit
 * address, and check --base and --format against how the readers will take a firmware file.
 * CompleteImageOptions runs its checks in a fixed order and returns the first problem as text,
 * which callers hand to BadInvocation. ReportBadInvocationsAsJson must run before any
 * BadInvocation for the event to appear. TraceSwitch sends trace lines to the stderr sink for as
 * long as it lives.
 */
#include "cli/cli_args.h"

#include <cstdio>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "image/result_code.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane::cli {

namespace {
// The sink that TraceSwitch installs; it lives for the whole program, so its address stays valid
// while it is installed.
StderrTraceSink g_stderr_trace;
// Set by main when --json is on the command line: a script reading the
// events then gets the refusal as an event too.
bool g_json_errors = false;
}  // namespace

void ReportBadInvocationsAsJson(bool on) { g_json_errors = on; }

void AddCommonOptions(CLI::App& app, CommonOptions& common) {
  app.add_option("--program-dir", common.program_dir,
                 "directory of the definition files, loaders and ports.map (default: TORVANE_HOME, else the "
                 "program's own directory)")
      ->type_name("DIR");
  app.add_flag("--json", common.json, "machine-readable output (JSON)");
  app.add_flag("--trace", common.trace, "diagnostic trace lines on stderr");
}

int BadInvocation(const std::string& command, const std::string& message) {
  // An empty command gives the bare program name; "dio write" gives "torvane-cli dio write", and
  // the same name is used in the help hint.
  const std::string program = command.empty() ? "torvane-cli" : "torvane-cli " + command;
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program.c_str(), message.c_str(),
               program.c_str());
  if (g_json_errors) {
    const nlohmann::json event{{"event", "error"},
                               {"code", ERR_BAD_PARAMS},
                               {"name", ResultCodeSymbol(ERR_BAD_PARAMS)},
                               {"text", "bad command line"},
                               {"cause", message}};
    std::printf("%s\n", event.dump().c_str());
    // Flushed at once so a script reading stdout through a pipe sees the event without waiting for
    // the buffer to fill.
    std::fflush(stdout);
  }
  return static_cast<int>(ERR_BAD_PARAMS);
}

bool ParseAddress(const std::string& text, std::uint32_t& value) {
  // Hex needs at least one character after the prefix, so "0x" alone is read as decimal and fails
  // on the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The length limits keep v inside 64 bits. Leading zeros count, so "0x000000001" (nine digits)
  // is refused.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  std::uint64_t v = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // For example, "0x1F" gives 1*16 + 15 = 31.
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
  }
  // Decimal text can still pass the length check and be too large: "4294967296" is refused here.
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

namespace {

// The order here is the order of ImageFormatWords and of the list in the --format error message.
constexpr std::pair<const char*, ImageFormat> kFormatWords[] = {
    {"srecord", ImageFormat::kSRecord}, {"intelhex", ImageFormat::kIntelHex}, {"binary", ImageFormat::kBinary}};

// How a file must be named for the readers to take it as `format`.
const char* NamingFor(ImageFormat format) {
  switch (format) {
    case ImageFormat::kIntelHex: return "an Intel HEX file needs the name .hex or .ihex";
    case ImageFormat::kBinary: return "a raw binary needs a name other than .hex or .ihex";
    case ImageFormat::kSRecord: break;
  }
  return "S-records need a name other than .hex, .ihex or .bin";
}

}  // namespace

std::vector<std::string> ImageFormatWords() {
  std::vector<std::string> words;
  for (const auto& [word, format] : kFormatWords) words.emplace_back(word);
  return words;
}

std::string CompleteImageOptions(const std::string& image, const std::string& base_text,
                                 const std::string& format_text, FirmwareFileOptions& options) {
  // Told before anything opens it: a reader would wait on a FIFO for ever.
  if (const std::string why = NotAnImageFileProblem(image); !why.empty()) return image + ": " + why;
  // An empty base_text leaves options.base as the caller set it.
  if (!base_text.empty()) {
    std::uint32_t base = 0;
    if (!ParseAddress(base_text, base)) {
      return "bad --base '" + base_text + "': give 0x and hex digits, or decimal, up to 0xFFFFFFFF";
    }
    options.base = base;
  }
  std::optional<ImageFormat> wanted;
  for (const auto& [word, format] : kFormatWords) {
    // The match is exact and case-sensitive, so "SRecord" is not taken.
    if (format_text == word) wanted = format;
  }
  if (!format_text.empty() && !wanted) {
    return "bad --format '" + format_text + "': give " + JoinNames(ImageFormatWords());
  }
  if (wanted == ImageFormat::kBinary && !options.base) {
    return image + ": a binary image needs a base address, the address of its first byte (give --base ADDR)";
  }
  if (wanted && wanted != ImageFormat::kBinary && options.base) {
    return image + ": an " + ImageFormatName(*wanted) +
           " image takes no base address: its records carry their addresses (leave out --base)";
  }
  // The readers pick the format from the name and from whether a base is set. --format can only
  // confirm that choice, so a mismatch is refused with the naming rule for the wanted format.
  if (const ImageFormat chosen = ImageFormatOf(image, options.base.has_value()); wanted && wanted != chosen) {
    return image + ": --format " + format_text + ", but the file is read as " + ImageFormatName(chosen) +
           " by its name: " + NamingFor(*wanted);
  }
  if (const std::string why = FirmwareOptionsProblem(image, options); !why.empty()) {
    // The "(give --base ADDR)" hint is added only when no base was given.
    return image + ": " + why + (options.base ? "" : " (give --base ADDR)");
  }
  // The content check runs only without --format. Giving --format binary skips it, which is how a
  // text file can be sent as raw bytes.
  if (!wanted) {
    if (const std::string why = BinaryContentProblem(image, options); !why.empty()) {
      return image + ": " + why + " (leave out --base, or give --format binary to take the file's text as raw bytes)";
    }
  }
  return {};
}

// The destructor clears the sink only when this object installed it. Copying is deleted so the
// sink is never cleared twice.
TraceSwitch::TraceSwitch(bool on) : on_(on) {
  if (on_) SetTraceSink(&g_stderr_trace);
}

TraceSwitch::~TraceSwitch() {
  if (on_) SetTraceSink(nullptr);
}

}  // namespace torvane::cli
