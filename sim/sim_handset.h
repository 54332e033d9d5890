#pragma once
// One simulated handset on its own pseudo-terminal, run by a thread of its
// own that blocks on the line. It plays the far end of the download station:
// boot ROM loader, setup loader, flash loader over a NOR flash model and,
// optionally, the normal firmware's service link.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "loader/fourcc.h"
#include "sim/fault_plan.h"
#include "sim/handset_config.h"
#include "sim/nor_flash.h"
#include "sim/pty_line.h"
#include "sim/pty_peer.h"

namespace torvane::sim {

enum class Stage {
  kBootRom,
  kSetupLoader,
  kFlashLoader,
  kFirmware,
  kFinished,
  kUnplugged,
  kPoweredOff,
  kStopped
};
const char* StageName(Stage stage);

class SimHandset {
 public:
  // Creates the pty and starts the handset thread. Null with `error` set when
  // the configuration or the pty is unusable.
  static std::unique_ptr<SimHandset> Start(const HandsetConfig& config, std::string* error);
  ~SimHandset();
  SimHandset(const SimHandset&) = delete;
  SimHandset& operator=(const SimHandset&) = delete;

  // Stops the thread and writes the output files; safe to call twice.
  void Stop();

  const std::string& SlavePath() const { return line_.SlavePath(); }
  int ComNumber() const { return config_.com_number; }

  // The bench supply's output. Off: the handset stops answering, loses what
  // it was doing and what the station sends meanwhile. On again: it starts as
  // a real one does, its boot ROM listening for pings for
  // `power_up_window_ms`; a ping in that window keeps it in the boot ROM, and
  // without one it boots its firmware when `firmware` is set and the flash
  // holds programmed data (else the boot ROM goes on listening). A handset is
  // powered from the start; switching to the state it is in does nothing.
  // Callable from any thread.
  void SetPower(bool on);
  bool PowerIsOn() const;

  Stage CurrentStage() const;
  // Waits until the handset is in `stage`; false after `timeout_ms`.
  bool WaitForStage(Stage stage, int timeout_ms) const;

  // Snapshots for checks, safe while the handset runs.
  std::vector<std::uint8_t> ReadFlash(std::uint32_t address, std::uint32_t length) const;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ProgrammedRanges() const;
  std::vector<std::string> CommandLog() const;  // one JSON object per command
  std::uint32_t CurrentBaud() const;

  // Writes COM<n>.flash.bin and COM<n>.ranges.txt into the output directory.
  bool WriteFlashDump(std::string* error) const;

 private:
  struct Command;  // one received command while it is handled and logged

  SimHandset(const HandsetConfig& config, std::vector<SimChip> chips);
  void Run();
  void SetStage(Stage stage);
  // Adds the time since start (t_ms) and appends the command's log line.
  void Record(Command& cmd);

  // A stage ended with kStopped: the stop itself (kStopped again) or a power
  // switch, which gives the stage to go on with; `power_up` tells whether
  // that is a start by the supply.
  Stage PowerSwitched(bool* power_up);
  Stage RunPoweredOff();
  bool HasFirmwareToBoot() const;

  // Boot ROM and setup loader (same protocol, different identity).
  // `listen_ms` > 0: just powered up, the firmware boots unless a ping comes
  // within that time.
  Stage RunBootStage(bool setup, std::uint32_t listen_ms = 0);
  LineStatus HandleBootCommand(FourCC word, bool setup, bool* started);
  LineStatus BootAnswer(Command& cmd, bool ok, const std::vector<std::uint8_t>& reply);

  // Flash loader.
  Stage RunFlashLoader();
  // Reads the frame after `word` and hands it to the command's handler;
  // `next` is set when the flash loader's stage ends.
  LineStatus HandleFlashCommand(FourCC word, Stage* next);
  // Reads the rest of a command frame (length, payload, CRC, "EOT.") into
  // `payload`. False when the frame has been dealt with already (answered
  // with an error, or dropped as incomplete) or the line failed; `status`
  // then says how the line is.
  bool ReadFlashFrame(Command& cmd, std::vector<std::uint8_t>* payload, LineStatus* status);
  // One per command, each with a frame whose length the command takes.
  LineStatus HandleInfo(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleBaud(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleSetp(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleOpen(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleTxdt(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleClos(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleVrfy(Command& cmd, const std::vector<std::uint8_t>& payload);
  LineStatus HandleDone(Command& cmd, Stage* next);
  LineStatus FlashAnswer(Command& cmd, const std::vector<std::uint8_t>& reply, bool ok = true);
  LineStatus FlashError(Command& cmd, std::uint32_t code, std::uint32_t a = 0, std::uint32_t b = 0,
                        std::uint32_t c = 0);
  LineStatus SendUnsolicited(FourCC word);
  std::vector<std::uint8_t> InfoReply() const;
  bool CheckSetup(const std::vector<std::uint8_t>& payload, std::string* why) const;

  // Normal firmware: trace mode and the service frames.
  Stage RunFirmware();
  LineStatus SendResultText(const std::string& text);

  HandsetConfig config_;
  FaultPlan faults_;
  PtyLine line_;
  PtyPeer peer_{line_};

  mutable std::mutex mutex_;
  mutable std::condition_variable stage_changed_;
  Stage stage_ = Stage::kBootRom;
  NorFlash flash_;
  std::vector<std::string> log_;
  bool power_on_ = true;
  std::uint64_t power_switches_ = 0;

  // Power switches the handset thread has acted on (handset thread only).
  std::uint64_t power_switches_seen_ = 0;

  // What the boot ROM or setup loader holds in RAM (handset thread only).
  struct RamPiece {
    RamPiece(std::uint32_t a, std::uint32_t c, std::uint32_t n) : address(a), crc(c), count(n) {}
    std::uint32_t address, crc, count;
  };
  std::vector<RamPiece> ram_;
  std::uint32_t ram_bytes_ = 0;

  // Flash loader session state (handset thread only).
  bool set_up_ = false;
  bool sector_open_ = false;
  std::uint32_t open_chip_ = 0, open_sector_ = 0;
  bool flip_done_ = false;
  std::uint32_t nvm_attempts_ = 0;
};

}  // namespace torvane::sim
