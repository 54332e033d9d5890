// torvane-sim: starts simulated handsets (and, when asked, the station line
// with its jig controller and bench supply) on pseudo-terminals, publishes
// them as COM ports and runs until SIGINT or SIGTERM.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/port_publisher.h"
#include "sim/sim_handset.h"
#include "sim/sim_station_line.h"

namespace {

using torvane::sim::FaultSpec;
using torvane::sim::HandsetConfig;
using torvane::sim::StationLineConfig;

constexpr int kMaxHandsets = 32;

const char kUsage[] =
    "usage: torvane-sim [options]\n"
    "  --count N            handsets to start (1..32, default 1)\n"
    "  --first-com N        COM number of the first handset (default 5)\n"
    "  --program-dir DIR    write DIR/ports.map naming the handsets' ports\n"
    "  --replace-map        overwrite an existing ports.map\n"
    "  --com-dir DIR        create COM<n> links to the ports in DIR\n"
    "  --ready-file PATH    write the port map there once every handset runs\n"
    "  --out DIR            flash dumps and command logs per handset (made if missing)\n"
    "  --types-dir DIR      chip types files (default: the program dir, else .)\n"
    "  --family F           model family 0..6 (default 0)\n"
    "  --chip SPEC          KIND:MFR:DEV[@BASE][/LAYOUT], up to 4 times\n"
    "  --ping-delay N       pings the boot ROM leaves unanswered (default 3)\n"
    "  --boot-version M.m   boot ROM loader version (default 2.1)\n"
    "  --boot-type T        boot ROM loader type (default 4)\n"
    "  --rom-id TEXT        ROM mask ID, four characters (default CAL1)\n"
    "  --uart N             boot loader UART number (default 0)\n"
    "  --max-transfer N     boot loader max. transfer size (default 4096)\n"
    "  --id-register N      ID register value (default 0x00010000)\n"
    "  --info-length N      PC_INFO reply length 16..24 (default 24)\n"
    "  --no-setup-loader    the boot ROM starts the flash loader directly\n"
    "  --setup-version M.m  setup loader version (default 1.3)\n"
    "  --setup-type T       setup loader type (default 1)\n"
    "  --fl-version M.m     flash loader version (default 5.12)\n"
    "  --uart-letter A|B    flash loader UART letter (default A)\n"
    "  --max-tx N           flash loader max. TX size (default 131072)\n"
    "  --max-rx N           flash loader max. RX size (default 4096)\n"
    "  --speeds LIST        supported rates, up to 5 (default 115200,230400,460800,921600)\n"
    "  --message TEXT       text of injected *msg blocks\n"
    "  --firmware           run the normal firmware after DONE\n"
    "  --service-baud N     firmware line rate (default 38400)\n"
    "  --nvm-done-from K    confirm NVMFullReset from the Kth attempt (default 1)\n"
    "  --power-window-ms N  after the supply switches on, ms the boot ROM waits\n"
    "                       for a ping before it boots the firmware (default 2000)\n"
    "  --no-pacing          move bytes as fast as the pty allows\n"
    "  --fault [COMn:]SPEC  inject a fault: NAME[:WORD][@COUNT][=VALUE]\n"
    "  --station-line COMn  also run the station line (jig and supply) as COMn\n"
    "  --jig-seat-ms N      ms until a handset is seated, at start and after its\n"
    "                       report (default 1500)\n"
    "  --jig-positions LIST positions 1..8 that hold handsets (default: the first\n"
    "                       --count ones)\n"
    "  --jig-cr-only        the jig ends its replies with CR alone\n"
    "  --jig-silent         the jig answers nothing\n";

bool ToNumber(const char* text, std::uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool ToVersion(const char* text, std::uint8_t* major, std::uint8_t* minor) {
  unsigned a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(text, "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) return false;
  *major = static_cast<std::uint8_t>(a);
  *minor = static_cast<std::uint8_t>(b);
  return true;
}

struct PortFault {
  int com = 0;  // 0: every handset
  FaultSpec spec;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "torvane-sim: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  HandsetConfig base;
  std::uint32_t count = 1, first_com = 5;
  std::string program_dir, com_dir, ready_file, out_dir, types_dir;
  bool replace_map = false;
  std::vector<PortFault> faults;
  StationLineConfig station;
  bool with_station = false, jig_options = false;

  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    auto number = [&](std::uint32_t* out) {
      const char* v = value();
      return v && ToNumber(v, out);
    };
    std::uint32_t n = 0;
    bool ok = true;
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (opt == "--count") {
      ok = number(&count) && count >= 1 && count <= kMaxHandsets;
    } else if (opt == "--first-com") {
      ok = number(&first_com) && first_com >= 1 && first_com <= 255;
    } else if (opt == "--program-dir") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) program_dir = v;
    } else if (opt == "--replace-map") {
      replace_map = true;
    } else if (opt == "--com-dir") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) com_dir = v;
    } else if (opt == "--ready-file") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) ready_file = v;
    } else if (opt == "--out") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) out_dir = v;
    } else if (opt == "--types-dir") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) types_dir = v;
    } else if (opt == "--family") {
      ok = number(&n) && n <= 6;
      base.family = static_cast<int>(n);
    } else if (opt == "--chip") {
      const char* v = value();
      torvane::sim::ChipRequest chip;
      std::string error;
      if (!v) ok = false;
      else if (!torvane::sim::ParseChipRequest(v, &chip, &error)) return Fail(error);
      else base.chips.push_back(chip);
    } else if (opt == "--ping-delay") {
      ok = number(&base.ping_delay);
    } else if (opt == "--boot-version") {
      const char* v = value();
      ok = v && ToVersion(v, &base.boot_major, &base.boot_minor);
    } else if (opt == "--boot-type") {
      ok = number(&n) && n <= 0xFFFF;
      base.boot_type = static_cast<std::uint16_t>(n);
    } else if (opt == "--rom-id") {
      const char* v = value();
      ok = v && std::strlen(v) == 4;
      if (ok) base.rom_id = v;
    } else if (opt == "--uart") {
      ok = number(&n) && n <= 0xFFFF;
      base.uart = static_cast<std::uint16_t>(n);
    } else if (opt == "--max-transfer") {
      ok = number(&base.max_transfer);
    } else if (opt == "--id-register") {
      ok = number(&base.id_register);
    } else if (opt == "--info-length") {
      ok = number(&base.info_length);
    } else if (opt == "--no-setup-loader") {
      base.setup_loader = false;
    } else if (opt == "--setup-version") {
      const char* v = value();
      ok = v && ToVersion(v, &base.setup_major, &base.setup_minor);
    } else if (opt == "--setup-type") {
      ok = number(&n) && n <= 0xFFFF;
      base.setup_type = static_cast<std::uint16_t>(n);
    } else if (opt == "--fl-version") {
      const char* v = value();
      ok = v && ToVersion(v, &base.fl_major, &base.fl_minor);
    } else if (opt == "--uart-letter") {
      const char* v = value();
      ok = v && (std::strcmp(v, "A") == 0 || std::strcmp(v, "B") == 0);
      if (ok) base.uart_letter = v[0];
    } else if (opt == "--max-tx") {
      ok = number(&base.max_tx);
    } else if (opt == "--max-rx") {
      ok = number(&base.max_rx);
    } else if (opt == "--speeds") {
      const char* v = value();
      ok = v != nullptr;
      base.speeds.clear();
      for (std::string rest = v ? v : ""; ok && !rest.empty();) {
        const std::size_t comma = rest.find(',');
        ok = ToNumber(rest.substr(0, comma).c_str(), &n) && base.speeds.size() < 5;
        base.speeds.push_back(n);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
    } else if (opt == "--message") {
      const char* v = value();
      ok = v != nullptr;
      if (ok) base.message_text = v;
    } else if (opt == "--firmware") {
      base.firmware = true;
    } else if (opt == "--service-baud") {
      ok = number(&base.service_baud) && base.service_baud > 0;
    } else if (opt == "--nvm-done-from") {
      ok = number(&base.nvm_done_from);
    } else if (opt == "--power-window-ms") {
      ok = number(&base.power_up_window_ms);
    } else if (opt == "--no-pacing") {
      base.pacing = false;
      station.pacing = false;
    } else if (opt == "--station-line") {
      const char* v = value();
      unsigned com = 0;
      int used = 0;
      ok = v && (std::sscanf(v, "COM%u%n", &com, &used) == 1 || std::sscanf(v, "%u%n", &com, &used) == 1) &&
           v[used] == '\0' && com >= 1 && com <= 255;
      station.com_number = static_cast<int>(com);
      with_station = true;
    } else if (opt == "--jig-seat-ms") {
      ok = number(&n);
      station.seat_delay_ms = n;
      jig_options = true;
    } else if (opt == "--jig-positions") {
      const char* v = value();
      ok = v != nullptr;
      std::vector<int> positions;
      for (std::string rest = v ? v : ""; ok && !rest.empty();) {
        const std::size_t comma = rest.find(',');
        ok = ToNumber(rest.substr(0, comma).c_str(), &n) && n >= 1 && n <= 8;
        positions.push_back(static_cast<int>(n));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
      station.jig_positions = positions;
      jig_options = true;
    } else if (opt == "--jig-cr-only") {
      station.jig_cr_only = true;
      jig_options = true;
    } else if (opt == "--jig-silent") {
      station.jig_silent = true;
      jig_options = true;
    } else if (opt == "--fault") {
      const char* v = value();
      if (!v) {
        ok = false;
      } else {
        PortFault pf;
        std::string text = v, error;
        unsigned com = 0;
        int used = 0;
        if (std::sscanf(v, "COM%u:%n", &com, &used) == 1 && used > 0) {
          pf.com = static_cast<int>(com);
          text = text.substr(static_cast<std::size_t>(used));
        }
        if (!torvane::sim::ParseFault(text, &pf.spec, &error)) return Fail(error);
        faults.push_back(pf);
      }
    } else {
      return Fail("unknown option " + opt + " (see --help)");
    }
    if (!ok) return Fail("bad or missing value for " + opt);
  }

  auto with_slash = [](std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
  };
  base.types_dir = with_slash(!types_dir.empty() ? types_dir : !program_dir.empty() ? program_dir : ".");
  base.output_dir = with_slash(out_dir);
  if (!out_dir.empty()) {
    // Made now, so that a directory that cannot be made is said at the start,
    // not when the first dump is due.
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (ec) return Fail("--out " + out_dir + ": " + ec.message());
  }
  station.output_dir = base.output_dir;
  if (jig_options && !with_station) return Fail("the --jig options need --station-line");
  if (with_station && station.com_number >= static_cast<int>(first_com) &&
      station.com_number < static_cast<int>(first_com + count)) {
    return Fail("the station line's COM number is a handset's");
  }

  // SIGINT and SIGTERM are taken by sigwait below; every handset thread
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::unique_ptr<torvane::sim::SimHandset>> handsets;
  std::vector<std::pair<int, std::string>> ports;
  for (std::uint32_t k = 0; k < count; ++k) {
    HandsetConfig config = base;
    config.com_number = static_cast<int>(first_com + k);
    for (const PortFault& pf : faults) {
      if (pf.com == 0 || pf.com == config.com_number) config.faults.push_back(pf.spec);
    }
    std::string error;
    auto h = torvane::sim::SimHandset::Start(config, &error);
    if (!h) return Fail("COM" + std::to_string(config.com_number) + ": " + error);
    ports.emplace_back(config.com_number, h->SlavePath());
    handsets.push_back(std::move(h));
  }

  // The station line switches every handset; it goes before them at exit.
  std::unique_ptr<torvane::sim::SimStationLine> station_line;
  if (with_station) {
    std::vector<torvane::sim::SimHandset*> switched;
    for (auto& h : handsets) switched.push_back(h.get());
    std::string error;
    station_line = torvane::sim::SimStationLine::Start(station, switched, &error);
    if (!station_line) return Fail("COM" + std::to_string(station.com_number) + ": " + error);
    ports.emplace(ports.begin(), station.com_number, station_line->SlavePath());
  }

  torvane::sim::PortPublisher publisher;
  std::string error;
  if (!program_dir.empty() && !publisher.WritePortMap(program_dir, ports, replace_map, &error)) {
    return Fail(error);
  }
  if (!com_dir.empty() && !publisher.MakeComLinks(com_dir, ports, &error)) return Fail(error);
  const std::string map_text = torvane::sim::PortPublisher::PortMapText(ports);
  if (!ready_file.empty()) {
    std::ofstream ready(ready_file, std::ios::trunc);
    ready << map_text;
    if (!ready) return Fail("cannot write " + ready_file);
  }
  for (const auto& p : ports) std::printf("COM%d=%s\n", p.first, p.second.c_str());
  std::printf("torvane-sim: ready, %u handset(s)\n", count);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (station_line) station_line->Stop();
  for (auto& h : handsets) h->Stop();
  publisher.Unpublish();
  if (!ready_file.empty()) std::remove(ready_file.c_str());
  std::printf("torvane-sim: stopped\n");
  return 0;
}
