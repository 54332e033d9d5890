/*
 * Declares torvane-sim's options on a CLI11 app and turns the parsed options into the run. Each
 * valued option goes through AddValue with a Take callback, made by Number, NumberList, Version,
 * ComNumber, Fault, Chip, Text or an inline lambda. The callback checks one text and writes
 * straight into a SimOptions field, so `options` must outlive app.parse. BuildSimRun then checks
 * what the options say together and makes one HandsetConfig per COM number, with the directories
 * and the faults that apply to it.
 */
#include "sim/sim_options.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

namespace torvane::sim {
namespace {

// Checks one value and takes it over: "" when it was good, else what is wrong.
using Take = std::function<std::string(const std::string&)>;

// Declares `name` with a value each time it is given. Every value goes
// through `take` in the order given, so a bad one fails wherever it stands
// and the last good one is what stays.
CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& type_name, Take take,
                      const std::string& help) {
  // A rejected value throws CLI::ValidationError carrying the option name, which main catches as a
  // CLI::ParseError; later values in the same call are not taken.
  auto each = [name, take = std::move(take)](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (const std::string why = take(text); !why.empty()) throw CLI::ValidationError(name, why);
    }
  };
  // expected(1) with TakeAll hands every occurrence's value to `each` in command-line order:
  // "--count 2 --count 3" calls take("2") then take("3"), leaving 3.
  return app.add_option_function<std::vector<std::string>>(name, each, help)
      ->type_name(type_name)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::string NotANumber(const std::string& text) { return "'" + text + "' is not a number (decimal, 0x hex, 0 octal)"; }

// A 32-bit number from `low` to `high` into `out`.
template <typename T>
Take Number(T* out, std::uint32_t low = 0, std::uint32_t high = 0xFFFFFFFF) {
  // `*out` is written only after both checks pass, so a rejected value leaves the field as it was;
  // "--first-com 300" fails with "300 is outside 1..255".
  return [out, low, high](const std::string& text) -> std::string {
    std::uint32_t v = 0;
    if (!ParseNumber(text, &v)) return NotANumber(text);
    if (v < low || v > high) return text + " is outside " + std::to_string(low) + ".." + std::to_string(high);
    *out = static_cast<T>(v);
    return {};
  };
}

// "M.m", each part 0..255.
Take Version(std::uint8_t* major, std::uint8_t* minor) {
  return [major, minor](const std::string& text) -> std::string {
    unsigned a = 0, b = 0;
    char tail = 0;
    // sscanf returns 3 when anything follows the minor part, so "2.1x" is refused, as is "2";
    // "5.12" gives 5 and 12.
    if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) {
      return "'" + text + "' is not a version M.m (each 0..255)";
    }
    *major = static_cast<std::uint8_t>(a);
    *minor = static_cast<std::uint8_t>(b);
    return {};
  };
}

// Numbers from `low` to `high` separated by commas, at most `most` of them;
// "" is none.
template <typename T>
Take NumberList(std::vector<T>* out, std::uint32_t low, std::uint32_t high,
                std::size_t most = std::numeric_limits<std::size_t>::max()) {
  // Items collect in a local vector and replace `*out` only when the whole list is good, so a
  // later --speeds replaces an earlier list instead of adding to it; "" leaves the vector empty.
  return [out, low, high, most](const std::string& text) -> std::string {
    std::vector<T> items;
    for (std::string rest = text; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      const std::string item = rest.substr(0, comma);
      std::uint32_t v = 0;
      if (!ParseNumber(item, &v)) return NotANumber(item);
      if (v < low || v > high) return item + " is outside " + std::to_string(low) + ".." + std::to_string(high);
      // Checked before the push, so with `most` at 5 the sixth item fails; a trailing comma just
      // ends the loop, so "1," reads as one item.
      if (items.size() == most) return "more than " + std::to_string(most) + " values";
      items.push_back(static_cast<T>(v));
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    *out = std::move(items);
    return {};
  };
}

// "COMn" or "n", n 1..255.
Take ComNumber(int* out) {
  return [out](const std::string& text) -> std::string {
    const char* v = text.c_str();
    unsigned com = 0;
    int used = 0;
    // %n is stored only if the scan reaches it, and v[used] must be the terminator, so "COM7" and
    // "7" give 7 while "COM7x" and "7 " are refused.
    if ((std::sscanf(v, "COM%u%n", &com, &used) == 1 || std::sscanf(v, "%u%n", &com, &used) == 1) &&
        v[used] == '\0' && com >= 1 && com <= 255) {
      *out = static_cast<int>(com);
      return {};
    }
    return "'" + text + "' is not COMn or n (1..255)";
  };
}

// "[COMn:]SPEC": the fault, for one handset or for all.
Take Fault(std::vector<PortFault>* out) {
  return [out](const std::string& text) -> std::string {
    PortFault fault;
    std::string spec = text, error;
    unsigned com = 0;
    int used = 0;
    // used stays 0 unless the colon matched, so "COM3" with no colon goes whole to ParseFault;
    // "COM6:SPEC" keeps com 6 and passes "SPEC" on, and without the prefix com stays 0, meaning
    // every handset.
    if (std::sscanf(text.c_str(), "COM%u:%n", &com, &used) == 1 && used > 0) {
      fault.com = static_cast<int>(com);
      spec = text.substr(static_cast<std::size_t>(used));
    }
    if (!ParseFault(spec, &fault.spec, &error)) return error;
    // Faults add up over repeated --fault, in command-line order.
    out->push_back(fault);
    return {};
  };
}

Take Chip(std::vector<ChipRequest>* out) {
  return [out](const std::string& text) -> std::string {
    ChipRequest chip;
    std::string error;
    if (!ParseChipRequest(text, &chip, &error)) return error;
    // Each --chip appends one request.
    out->push_back(chip);
    return {};
  };
}

Take Text(std::string* out) {
  return [out](const std::string& text) -> std::string {
    *out = text;
    return {};
  };
}

void DeclarePortOptions(CLI::App& app, SimOptions& o) {
  const std::string group = "Where the ports appear";
  // The upper bound is kMaxSimHandsets, 32, which the help text also shows.
  AddValue(app, "--count", "N", Number(&o.count, 1, kMaxSimHandsets),
           "handsets to start (1.." + std::to_string(kMaxSimHandsets) + ", default 1)")
      ->group(group);
  AddValue(app, "--first-com", "N", Number(&o.first_com, 1, 255), "COM number of the first handset (default 5)")
      ->group(group);
  AddValue(app, "--program-dir", "DIR", Text(&o.program_dir), "write DIR/ports.map naming the handsets' ports")
      ->group(group);
  app.add_flag("--replace-map", o.replace_map, "overwrite an existing ports.map")->group(group);
  AddValue(app, "--com-dir", "DIR", Text(&o.com_dir), "create COM<n> links to the ports in DIR")->group(group);
  AddValue(app, "--ready-file", "PATH", Text(&o.ready_file), "write the port map there once every handset runs")
      ->group(group);
  AddValue(app, "--out", "DIR", Text(&o.out_dir), "flash dumps and command logs per handset (made if missing)")
      ->group(group);
  // The default named here is applied in BuildSimRun, not by the option.
  AddValue(app, "--types-dir", "DIR", Text(&o.types_dir), "chip types files (default: the program dir, else .)")
      ->group(group);
}

void DeclareHandsetOptions(CLI::App& app, SimOptions& o) {
  const std::string group = "Handsets (every one alike)";
  HandsetConfig& h = o.handset;
  AddValue(app, "--family", "F", Number(&h.family, 0, 6), "model family 0..6 (default 0)")->group(group);
  AddValue(app, "--chip", "SPEC", Chip(&h.chips), "KIND:MFR:DEV[@BASE][/LAYOUT], up to 4 times")->group(group);
  AddValue(app, "--ping-delay", "N", Number(&h.ping_delay), "pings the boot ROM leaves unanswered (default 3)")
      ->group(group);
  AddValue(app, "--boot-version", "M.m", Version(&h.boot_major, &h.boot_minor),
           "boot ROM loader version (default 2.1)")
      ->group(group);
  AddValue(app, "--boot-type", "T", Number(&h.boot_type, 0, 0xFFFF), "boot ROM loader type (default 4)")->group(group);
  AddValue(app, "--rom-id", "TEXT",
           [&h](const std::string& text) -> std::string {
             // size() counts bytes, so four characters means four bytes.
             if (text.size() != 4) return "'" + text + "' is not four characters";
             h.rom_id = text;
             return {};
           },
           "ROM mask ID, four characters (default CAL1)")
      ->group(group);
  AddValue(app, "--uart", "N", Number(&h.uart, 0, 0xFFFF), "boot loader UART number (default 0)")->group(group);
  AddValue(app, "--max-transfer", "N", Number(&h.max_transfer), "boot loader max. transfer size (default 4096)")
      ->group(group);
  AddValue(app, "--id-register", "N", Number(&h.id_register), "ID register value (default 0x00010000)")->group(group);
  AddValue(app, "--info-length", "N", Number(&h.info_length), "PC_INFO reply length 16..24 (default 24)")
      ->group(group);
  // No option turns the setup loader back on once this flag is seen.
  app.add_flag_callback("--no-setup-loader", [&h] { h.setup_loader = false; },
                        "the boot ROM starts the flash loader directly")
      ->group(group);
  AddValue(app, "--setup-version", "M.m", Version(&h.setup_major, &h.setup_minor),
           "setup loader version (default 1.3)")
      ->group(group);
  AddValue(app, "--setup-type", "T", Number(&h.setup_type, 0, 0xFFFF), "setup loader type (default 1)")->group(group);
  AddValue(app, "--fl-version", "M.m", Version(&h.fl_major, &h.fl_minor), "flash loader version (default 5.12)")
      ->group(group);
  AddValue(app, "--uart-letter", "A|B",
           [&h](const std::string& text) -> std::string {
             // Only the exact texts "A" and "B" pass; the field keeps their single letter.
             if (text != "A" && text != "B") return "'" + text + "' is not A or B";
             h.uart_letter = text[0];
             return {};
           },
           "flash loader UART letter (default A)")
      ->group(group);
  AddValue(app, "--max-tx", "N", Number(&h.max_tx), "flash loader max. TX size (default 131072)")->group(group);
  AddValue(app, "--max-rx", "N", Number(&h.max_rx), "flash loader max. RX size (default 4096)")->group(group);
  // The range admits every 32-bit value, so only the limit of five bounds the list.
  AddValue(app, "--speeds", "LIST", NumberList(&h.speeds, 0, 0xFFFFFFFF, 5),
           "supported rates, up to 5 (default 115200,230400,460800,921600)")
      ->group(group);
  AddValue(app, "--message", "TEXT", Text(&h.message_text), "text of injected *msg blocks")->group(group);
  app.add_flag("--firmware", h.firmware, "run the normal firmware after DONE")->group(group);
  // A low bound of 1 refuses a zero rate.
  AddValue(app, "--service-baud", "N", Number(&h.service_baud, 1), "firmware line rate (default 38400)")->group(group);
  AddValue(app, "--nvm-done-from", "K", Number(&h.nvm_done_from),
           "confirm NVMFullReset from the Kth attempt (default 1)")
      ->group(group);
  AddValue(app, "--power-window-ms", "N", Number(&h.power_up_window_ms),
           "after the supply switches on, ms the boot ROM waits for a ping before it boots the firmware "
           "(default 2000)")
      ->group(group);
  // The station line is paced like the handsets' lines, or neither is.
  app.add_flag_callback("--no-pacing",
                        [&o] {
                          o.handset.pacing = false;
                          o.station.pacing = false;
                        },
                        "move bytes as fast as the pty allows")
      ->group(group);
  AddValue(app, "--fault", "[COMn:]SPEC", Fault(&o.faults), "inject a fault: NAME[:WORD][@COUNT][=VALUE]")
      ->group(group);
}

void DeclareStationLineOptions(CLI::App& app, SimOptions& o) {
  const std::string group = "Station line (jig controller and bench supply)";
  StationLineConfig& s = o.station;
  // The returned option is kept so that the --jig options can require it with needs(): any of them
  // given without --station-line fails the parse.
  CLI::Option* line = AddValue(app, "--station-line", "COMn",
                               [&o](const std::string& text) {
                                 // with_station is set before the COM number is checked; a bad
                                 // number fails the whole parse anyway.
                                 o.with_station = true;
                                 return ComNumber(&o.station.com_number)(text);
                               },
                               "also run the station line (jig and supply) as COMn")
                          ->group(group);
  AddValue(app, "--jig-seat-ms", "N", Number(&s.seat_delay_ms),
           "ms until a handset is seated, at start and after its report (default 1500)")
      ->group(group)
      ->needs(line);
  AddValue(app, "--jig-positions", "LIST",
           [&s](const std::string& text) {
             std::vector<int> positions;
             // The list is parsed into a local and moved into the optional only on success. An
             // unset option stays empty, so SimStationLine::Start fills positions 1..count; ""
             // sets an empty list, with no handset seated.
             const std::string why = NumberList(&positions, 1, 8)(text);
             if (why.empty()) s.jig_positions = std::move(positions);
             return why;
           },
           "positions 1..8 that hold handsets (default: the first --count ones)")
      ->group(group)
      ->needs(line);
  app.add_flag("--jig-cr-only", s.jig_cr_only, "the jig ends its replies with CR alone")->group(group)->needs(line);
  app.add_flag("--jig-silent", s.jig_silent, "the jig answers nothing")->group(group)->needs(line);
}

std::string WithSlash(std::string dir) {
  // "out" becomes "out/", so that file names can be appended directly; "" stays "", which the
  // station line reads as no output files.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

void DeclareSimOptions(CLI::App& app, SimOptions& options) {
  app.description(
      "torvane-sim: simulated handsets (and, with --station-line, the station line with its jig controller and "
      "bench supply) on pseudo-terminals, published as COM ports; runs until SIGINT or SIGTERM.");
  app.footer("Exit codes: 0 once stopped by SIGINT or SIGTERM; 2 for a bad command line or a port that cannot be "
             "set up.");
  // A switch takes no value: "--no-pacing=0" is refused, not read as pacing on.
  app.option_defaults()->disable_flag_override();
  // option_defaults apply to options added after the call, so every declaration follows it.
  DeclarePortOptions(app, options);
  DeclareHandsetOptions(app, options);
  DeclareStationLineOptions(app, options);
}

bool BuildSimRun(const SimOptions& options, SimRun* run, std::string* error) {
  const int first_com = static_cast<int>(options.first_com);
  const int count = static_cast<int>(options.count);
  // first_com 5 with count 3 gives handsets COM5..COM7: a station line on COM6 is refused, one on
  // COM8 is taken.
  if (options.with_station && options.station.com_number >= first_com &&
      options.station.com_number < first_com + count) {
    *error = "the station line's COM number is a handset's";
    return false;
  }
  HandsetConfig base = options.handset;
  // --types-dir wins, else --program-dir, else the current directory, which becomes "./".
  base.types_dir = WithSlash(!options.types_dir.empty()     ? options.types_dir
                             : !options.program_dir.empty() ? options.program_dir
                                                            : ".");
  base.output_dir = WithSlash(options.out_dir);
  run->handsets.clear();
  for (int k = 0; k < count; ++k) {
    HandsetConfig config = base;
    config.com_number = first_com + k;
    for (const PortFault& fault : options.faults) {
      // Faults with com 0 go to every handset; one naming a COM outside the run reaches none.
      if (fault.com == 0 || fault.com == config.com_number) config.faults.push_back(fault.spec);
    }
    run->handsets.push_back(std::move(config));
  }
  // Reset first, so a SimRun built twice carries no station from before; the station writes its
  // logs into the handsets' output directory.
  run->station.reset();
  if (options.with_station) {
    run->station = options.station;
    run->station->output_dir = base.output_dir;
  }
  run->program_dir = options.program_dir;
  run->replace_map = options.replace_map;
  run->com_dir = options.com_dir;
  run->ready_file = options.ready_file;
  run->out_dir = options.out_dir;
  return true;
}

}  // namespace torvane::sim
