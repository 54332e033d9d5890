/*
 * Checks a handset configuration, builds the flash model and opens the pty, then runs a stage loop
 * on the peer's thread until the line's stop is a real stop. Stages hand over to each other by
 * returning the next Stage; any stage that ends with a line stop yields kStopped, and
 * PowerSwitched then decides whether a power switch was behind it. SetPower and the check
 * accessors run on other threads and share stage_, flash_, log_ and the power counters under
 * mutex_. The command log and the flash dump go to the output directory when one is set.
 */
#include "sim/sim_handset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "sim/handset_command.h"

namespace torvane::sim {

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kBootRom: return "boot";
    case Stage::kSetupLoader: return "setup";
    case Stage::kFlashLoader: return "flash";
    case Stage::kFirmware: return "firmware";
    case Stage::kFinished: return "finished";
    case Stage::kUnplugged: return "unplugged";
    case Stage::kPoweredOff: return "off";
    case Stage::kStopped: return "stopped";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int.
  return "?";
}

SimHandset::SimHandset(const HandsetConfig& config, std::vector<SimChip> chips)
    : config_(config), flash_(std::move(chips)) {
  // config_ is declared before faults_, so it is already copied when the body runs.
  for (const FaultSpec& f : config_.faults) faults_.Add(f);
}

std::unique_ptr<SimHandset> SimHandset::Start(const HandsetConfig& config, std::string* error) {
  if (config.family < 0 || config.family > 6) {
    *error = "model family must be 0..6";
    return nullptr;
  }
  if (config.info_length < 16 || config.info_length > 24) {
    *error = "PC_INFO reply length must be 16..24";
    return nullptr;
  }
  if (config.max_transfer == 0 || config.max_tx == 0) {
    *error = "transfer sizes must not be 0";
    return nullptr;
  }
  if (config.speeds.size() > 5) {
    *error = "a flash loader reports at most 5 speeds";
    return nullptr;
  }
  std::vector<SimChip> chips;
  if (!BuildChips(config, &chips, error)) return nullptr;
  std::unique_ptr<SimHandset> h(new SimHandset(config, std::move(chips)));
  // Each stage sets its own rate; the loaders start at 115200.
  if (!h->peer_.Open(115200, config.pacing, error)) return nullptr;
  if (!config.output_dir.empty()) {
    // A fresh command log per run.
    std::ofstream(config.output_dir + "COM" + std::to_string(config.com_number) +
                  ".commands.jsonl", std::ios::trunc);
  }
  // The thread holds a raw pointer; ~SimHandset stops it before the members it uses are destroyed,
  // which happens ahead of peer_.
  h->peer_.Start([p = h.get()] { p->Run(); });
  return h;
}

SimHandset::~SimHandset() { Stop(); }

void SimHandset::Stop() {
  // Only the call that joined the thread gets true, so the dump is written once.
  if (!peer_.Stop()) return;
  std::string error;
  if (!config_.output_dir.empty() && !WriteFlashDump(&error)) {
    std::fprintf(stderr, "torvane-sim: %s\n", error.c_str());
  }
}

void SimHandset::Run() {
  Stage stage = Stage::kBootRom;
  bool power_up = false;
  bool dumped = false;
  for (;;) {
    // A stage that returned kStopped goes to PowerSwitched; the loop ends only when that also says
    // kStopped.
    if (stage == Stage::kStopped && (stage = PowerSwitched(&power_up)) == Stage::kStopped) break;
    // Each stage starts at its own rate: the loaders at 115200, the firmware
    // at its service rate.
    line_.SetBaud(stage == Stage::kFirmware ? config_.service_baud : 115200);
    SetStage(stage);
    switch (stage) {
      case Stage::kBootRom:
        // The window is at least 1 ms so a zero setting still counts as a power-up: 0 becomes 1.
        stage = RunBootStage(false, power_up ? std::max<std::uint32_t>(config_.power_up_window_ms, 1) : 0);
        power_up = false;
        break;
      case Stage::kSetupLoader: stage = RunBootStage(true); break;
      case Stage::kFlashLoader: stage = RunFlashLoader(); break;
      case Stage::kFirmware: stage = RunFirmware(); break;
      case Stage::kFinished: {
        // Flash loader done, no firmware: the handset sits there until the
        // station pings it again, which stands for a power cycle.
        line_.SetBaud(115200);
        std::uint8_t b = 0;
        LineStatus s;
        // Every byte but '?' is dropped; the wait has no limit, so only a stop or a close ends it
        // otherwise.
        while ((s = line_.ReadByte(&b, -1)) == LineStatus::kOk && b != '?') {
        }
        stage = s == LineStatus::kOk ? Stage::kBootRom : Stage::kStopped;
        if (s == LineStatus::kClosed) stage = Stage::kUnplugged;
        break;
      }
      case Stage::kPoweredOff: stage = RunPoweredOff(); break;
      case Stage::kUnplugged: {
        std::string error;
        if (!dumped && !config_.output_dir.empty()) WriteFlashDump(&error);
        dumped = true;
        // The closed line is never read again; only a stop ends this wait, and PowerSwitched then
        // returns kUnplugged again while the line stays closed.
        line_.WaitForStop();
        stage = Stage::kStopped;
        break;
      }
      case Stage::kStopped: break;
    }
  }
  SetStage(Stage::kStopped);
}

void SimHandset::SetPower(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once Stop has begun, a switch is neither counted nor signalled, so the stop cannot be taken
  // for one.
  if (peer_.Stopping() || power_on_ == on) return;
  power_on_ = on;
  ++power_switches_;
  // Signalled under the lock, so that the handset thread, which clears the
  // signal under it too, never sees a signal without the switch behind it.
  line_.RequestStop();
}

bool SimHandset::PowerIsOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return power_on_;
}

Stage SimHandset::PowerSwitched(bool* power_up) {
  bool on = false;
  std::uint64_t switches = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No unseen switch, or Stop already begun, means the stop is the real one. mutex_ is taken
    // before the peer's lock, in the same order as in SetPower.
    if (power_switches_ == power_switches_seen_ || !peer_.TakeBackStop()) return Stage::kStopped;
    switches = power_switches_ - power_switches_seen_;
    power_switches_seen_ = power_switches_;
    on = power_on_;
  }
  // An off and an on that both came before the handset thread woke are still
  // a power cycle: the handset starts afresh, and the log shows both.
  for (int i = switches >= 2 ? 1 : 0; i >= 0; --i) {
    Command cmd(MakeFourCC("pwr."), "power");
    cmd.json["cmd"] = (i == 0) == on ? "on" : "off";
    cmd.Result("ok");
    Record(cmd);
  }
  if (!line_.IsOpen()) return Stage::kUnplugged;
  // What was queued while the handset was off or switching is lost, as on a real unpowered UART.
  line_.DropInput();
  *power_up = on;
  return on ? Stage::kBootRom : Stage::kPoweredOff;
}

Stage SimHandset::RunPoweredOff() {
  // Without power the UART takes nothing in: what the station sends is lost.
  for (;;) {
    std::uint8_t b = 0;
    const LineStatus s = line_.ReadByte(&b, -1);
    if (s == LineStatus::kStopped) return Stage::kStopped;
    if (s != LineStatus::kOk) return Stage::kUnplugged;
  }
}

bool SimHandset::HasFirmwareToBoot() const {
  if (!config_.firmware || faults_.Has(FaultKind::kSilent)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !flash_.ProgrammedRanges().empty();
}

void SimHandset::SetStage(Stage stage) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = stage;
  }
  stage_changed_.notify_all();
}

Stage SimHandset::CurrentStage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stage_;
}

bool SimHandset::WaitForStage(Stage stage, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // True at once if the handset is already in `stage`; false only if the timeout passes without
  // it.
  return stage_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return stage_ == stage; });
}

void SimHandset::Record(Command& cmd) {
  // The time is taken and the JSON serialised before the lock is held.
  cmd.json["t_ms"] = peer_.ElapsedMs();
  const std::string json_line = cmd.json.dump();
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(json_line);
  if (!config_.output_dir.empty()) {
    std::ofstream out(config_.output_dir + "COM" + std::to_string(config_.com_number) +
                          ".commands.jsonl",
                      std::ios::app);
    out << json_line << '\n';
  }
}

std::vector<std::uint8_t> SimHandset::ReadFlash(std::uint32_t address, std::uint32_t length) const {
  std::vector<std::uint8_t> out(length);
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.Read(address, length, out.data());
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SimHandset::ProgrammedRanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_.ProgrammedRanges();
}

std::vector<std::string> SimHandset::CommandLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::uint32_t SimHandset::CurrentBaud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_.Baud();
}

bool SimHandset::WriteFlashDump(std::string* error) const {
  const std::string stem = config_.output_dir + "COM" + std::to_string(config_.com_number);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto ranges = flash_.ProgrammedRanges();
  std::ofstream list(stem + ".ranges.txt", std::ios::trunc);
  for (const auto& r : ranges) {
    char line[40];
    // Both ends are inclusive: a range 0x1000-0x1fff covers 4096 bytes.
    std::snprintf(line, sizeof line, "0x%08x-0x%08x\n", r.first, r.second);
    list << line;
  }
  // The binary covers the flash from its lowest address to the last
  // programmed byte; the file offset is the address minus that start.
  const std::uint32_t low = flash_.LowestAddress();
  // With nothing programmed `end` equals `low`, and the binary file stays empty.
  const std::uint32_t end = ranges.empty() ? low : ranges.back().second + 1;
  std::ofstream bin(stem + ".flash.bin", std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> piece;
  for (std::uint32_t a = low; a < end;) {
    // Read in pieces of at most 1 MiB: 2.5 MiB goes as 1, 1 and 0.5 MiB.
    const std::uint32_t n = std::min<std::uint32_t>(end - a, 1u << 20);
    piece.resize(n);
    flash_.Read(a, n, piece.data());
    bin.write(reinterpret_cast<const char*>(piece.data()), n);
    a += n;
  }
  // Stream state is checked once, after all writes, so any earlier failure shows here.
  if (!list || !bin) {
    *error = "cannot write " + stem + ".flash.bin / .ranges.txt";
    return false;
  }
  return true;
}

}  // namespace torvane::sim
