#pragma once
// Everything that makes one simulated handset what it is. Defaults give a
// handset of the default family on a memory-interface-1 platform: boot ROM,
// setup loader, flash loader with one 16 MB chip of 128 KB sectors.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_layout.h"
#include "sim/fault_plan.h"

namespace torvane::sim {

struct ChipRequest {
  ChipKind kind = ChipKind::kAmd;
  std::uint16_t manufacturer = 0;
  std::uint32_t device = 0;
  bool has_base = false;
  std::uint32_t base = 0;
  std::string layout;  // sector layout text; empty: from the chip types file
};

struct HandsetConfig {
  int com_number = 5;  // names the output files
  int family = 0;      // model family 0..6: INFO reply layout, SETP form, types file
  std::string types_dir;   // where the chip types files are (with trailing '/')
  std::string output_dir;  // flash dumps and command log; empty: none written
  bool pacing = true;

  // Boot ROM loader.
  std::uint32_t ping_delay = 3;  // pings left unanswered after power-up
  // After the supply switches the handset on, the boot ROM waits this long
  // for a ping before it boots the firmware (when there is one to boot).
  std::uint32_t power_up_window_ms = 2000;
  std::uint8_t boot_major = 2, boot_minor = 1;
  std::uint16_t boot_type = 4;
  std::string rom_id = "CAL1";
  std::uint16_t uart = 0;
  std::uint32_t max_transfer = 4096;
  std::uint32_t id_register = 0x00010000;
  std::uint32_t info_length = 24;  // PC_INFO reply length, 16..24

  // Setup loader: loaded and started by the boot ROM, loads the flash loader.
  bool setup_loader = true;
  std::uint8_t setup_major = 1, setup_minor = 3;
  std::uint16_t setup_type = 1;

  // Flash loader.
  std::uint8_t fl_major = 5, fl_minor = 12;
  char uart_letter = 'A';
  std::uint32_t max_tx = 131072, max_rx = 4096;
  std::vector<std::uint32_t> speeds = {115200, 230400, 460800, 921600};
  std::vector<ChipRequest> chips;  // empty: the family's default chip
  std::string message_text = "flash loader ready";

  // Normal firmware after DONE.
  bool firmware = false;
  std::uint32_t service_baud = 38400;
  std::uint32_t nvm_done_from = 1;  // attempt from which "NVMFullReset" is confirmed

  std::vector<FaultSpec> faults;
};

// The chip a family's handset carries by default (one that the family's
// chip types file knows).
ChipRequest DefaultChip(int family);

// Parses "KIND:MFR:DEV[@BASE][/LAYOUT]", e.g. "amd:0x0001:0x227e@0".
bool ParseChipRequest(const std::string& text, ChipRequest* out, std::string* error);

// Builds the chips of `config` (types file or explicit layout), placing chips
// without a base right after the previous one.
bool BuildChips(const HandsetConfig& config, std::vector<SimChip>* chips, std::string* error);

}  // namespace torvane::sim
