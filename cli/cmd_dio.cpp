// torvane-cli dio: the technician's check of a fixture's wiring. Finds the
// PCI DIO cards, shows the position inputs and the lamp outputs, pulses a
// lamp as the station does at the end of a job, and sets the supply relays
// on the printer port for a set of busy slots.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_args.h"
#include "cli/dio_probes.h"
#include "cli/stop_signal.h"
#include "image/result_code.h"
#include "job/worker_shared_state.h"
#include "platform/operator_prompt.h"
#include "platform/sync_event.h"
#include "platform/text.h"
#include "station/dio_board.h"
#include "station/parallel_port.h"
#include "station/parallel_port_relays.h"
#include "station/port_io.h"
#include "station/tamarin_card.h"
#include "tamarindll/tamarindll.h"

namespace torvane::cli {

namespace {

// The console polls its inputs every 500 ms; a technician moving handsets
// wants to see each step.
constexpr std::chrono::milliseconds kWatchPeriod{100};
// The card library takes a signed 8-bit card index.
constexpr int kMaxCardIndex = 127;
// The output word is 16 bits: pass lamps in the low byte, fail lamps in the high byte. ParseWord
// refuses anything larger.
constexpr std::uint32_t kMaxOutputWord = 0xFFFF;
constexpr const char* kDefaultParport = "/dev/parport0";
// The --parport value that records the writes instead of reaching a port.
constexpr const char* kSimulatedParport = "sim";

// One object, filled by the parser, holds the options of every dio subcommand; only the fields of
// the subcommand given matter. The run's shared_ptr keeps it alive after AddDioCommand returns.
struct DioCommand {
  std::string driver;
  int card = 0;
  bool isa = false;
  bool watch = false;
  std::string value_text;
  int slot = 0;
  bool pass = false;
  bool fail = false;
  bool force = false;
  std::vector<int> slots;
  std::string parport = kDefaultParport;
};

std::string Hex16(std::uint32_t value) { return Format("0x%04X", value); }
std::string Hex8(std::uint32_t value) { return Format("0x%02X", value); }

// "1.3....." for the low byte 0x05: the positions whose bit is set.
std::string Positions(std::uint32_t bits) {
  std::string text;
  // Only bits 0-7 are read, so Positions(output) shows the pass lamps, and the fail lamps need a
  // shift right by 8.
  for (int slot = 1; slot <= 8; ++slot) text += (bits >> (slot - 1)) & 1 ? static_cast<char>('0' + slot) : '.';
  return text;
}

// Lists the same positions as Positions, as the numbers 1-8.
nlohmann::json PositionList(std::uint32_t bits) {
  nlohmann::json list = nlohmann::json::array();
  for (int slot = 1; slot <= 8; ++slot) {
    if ((bits >> (slot - 1)) & 1) list.push_back(slot);
  }
  return list;
}

// The whole text must be the number (hexadecimal after 0x, else decimal):
// a typing slip must not write a different word to the lamps.
bool ParseWord(const std::string& text, std::uint32_t& value) {
  std::string_view digits = text;
  // "0x" alone stays decimal: from_chars stops at the 'x', stop differs from end, and the text is
  // refused.
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  const char* end = digits.data() + digits.size();
  // from_chars into an unsigned value takes no sign, so "+5" and "-1" are refused. For example,
  // "0x1A" gives 26, while "70000" parses but exceeds kMaxOutputWord.
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  return !digits.empty() && error == std::errc() && stop == end && value <= kMaxOutputWord;
}

// Why `path` does not open, as the system says it; `otherwise` when it
// opens now.
std::string OpenFailure(const std::string& path, const char* otherwise) {
  // Opens for reading and writing, the access the port needs, so that errno reflects the real
  // refusal.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return otherwise;
}

// Where a command's results go: text lines on stdout and the card library's
// messages on stderr, or with --json one object per line on stdout, the
// messages among them.
class DioOutput : public OperatorPrompt {
 public:
  DioOutput(std::string command, bool json) : command_(std::move(command)), json_(json) {}

  bool json() const { return json_; }

  // The library's messages keep their text; only the line feed that ends
  // most of them goes, as each becomes a line of its own.
  void ShowMessage(std::string_view text) override {
    // Only one trailing line feed is dropped; any earlier ones stay in the text.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (json_) {
      Print(nlohmann::json{{"event", "message"}, {"text", text}}.dump());
    } else {
      std::fprintf(stderr, "torvane-cli %s: card library: %.*s\n", command_.c_str(), static_cast<int>(text.size()),
                   text.data());
    }
  }
  // Always answers cancel, as nothing on this command line can answer the library's question.
  bool AskOkCancel(std::string_view) override { return false; }

  // `event` with --json, else `line`.
  void Emit(const nlohmann::json& event, const std::string& line) { Print(json_ ? event.dump() : line); }

  // A failure that ends the command: said on stderr (and as an "error"
  // event with --json); returns `code` as the exit code.
  int Fail(ResultCode code, const std::string& text) {
    // Goes to stderr even with --json, so a person at the terminal sees the failure too.
    std::fprintf(stderr, "torvane-cli %s: %s\n", command_.c_str(), text.c_str());
    if (json_) {
      Print(nlohmann::json{{"event", "error"}, {"code", code}, {"name", ResultCodeSymbol(code)}, {"text", text}}
                .dump());
    }
    return static_cast<int>(code);
  }

 private:
  static void Print(const std::string& line) {
    // Flushed after each line so a reader on a pipe sees watch lines as they happen.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  std::string command_;
  bool json_;
};

// The driver backend for the search; 0, or the exit code of a bad
// invocation.
int SelectDriver(const std::string& command, const std::string& driver) {
  // An empty --driver leaves the library's own default. A nonzero return from Tamarin_SelectDriver
  // is taken as a refusal.
  if (driver.empty() || Tamarin_SelectDriver(driver.c_str()) == 0) return 0;
  return BadInvocation(command, "bad --driver '" + driver + "': give device, sysfs[:ROOT] or sim[:OPTIONS]");
}

// The card library for the length of one command: searched once, ended at
// the end, as the station does.
class PciSession {
 public:
  // The card library is given `out` for its messages, so `out` must outlive the session; every
  // caller declares it first.
  explicit PciSession(DioOutput& out) : card_(OpenCardLibrary(out)) {}
  ~PciSession() {
    // End runs only after a Search, so a session left before searching does not end the library.
    if (searched_) card_->End();
  }
  PciSession(const PciSession&) = delete;
  PciSession& operator=(const PciSession&) = delete;

  std::uint8_t Search() {
    searched_ = true;
    return card_->Search();
  }
  PciDioCard& card() { return *card_; }

 private:
  std::unique_ptr<PciDioCard> card_;
  bool searched_ = false;
};

// Searches and checks that card `index` was found; 0, or the exit code.
int FindCard(PciSession& session, int index, DioOutput& out) {
  // Card indexes count from 0. For example, --card 2 with two cards found fails with "the search
  // found 2 cards".
  const int count = session.Search();
  if (index < count) return 0;
  if (count == 0) return out.Fail(ERR_COM, "no PCI DIO card found");
  return out.Fail(ERR_COM, Format("no PCI DIO card %d: the search found %d card%s (--card counts from 0)", index,
                                  count, count == 1 ? "" : "s"));
}

// The system's direct port access for the ISA board, or null after saying
// why there is none.
std::unique_ptr<PortIo> OpenIsaPorts(DioOutput& out, int& exit_code) {
  std::unique_ptr<PortIo> ports = OpenSystemPortIo();
  // OpenSystemPortIo returns an object even when access is unavailable; problem() then says why.
  if (ports->Available()) return ports;
  // exit_code is written only on failure; on success the caller's value is untouched.
  exit_code = out.Fail(ERR_COM, "ISA board: no direct port access: " + ports->problem());
  return nullptr;
}

// The board's words as the technician reads them: the position inputs, and
// the lamp outputs in the PCI card's layout (pass lamps in the low byte,
// fail lamps in the high byte), which on the ISA board are two ports.
struct DioWords {
  std::uint16_t input = 0;
  std::uint16_t output = 0;
  bool operator==(const DioWords&) const = default;
};

DioWords ReadIsaWords(PortIo& ports) {
  // Pass lamps form the low byte and fail lamps the high byte, the same layout as the PCI card's
  // output word.
  return {ports.In(DioBoard::kIsaInputs), static_cast<std::uint16_t>(ports.In(DioBoard::kIsaPassLamps) |
                                                                       ports.In(DioBoard::kIsaFailLamps) << 8)};
}

nlohmann::json BoardJson(bool isa, int card) {
  nlohmann::json event{{"board", isa ? "isa" : "pci"}};
  // The ISA board has no card number, so only PCI events carry "card".
  if (!isa) event["card"] = card;
  return event;
}

std::string BoardName(bool isa, int card) { return isa ? "ISA board" : Format("card %d", card); }

std::string WordsLine(const DioWords& w) {
  return "input " + Hex16(w.input) + " handsets " + Positions(w.input) + "  output " + Hex16(w.output) + " pass " +
         Positions(w.output) + " fail " + Positions(w.output >> 8u);
}

void EmitWords(DioOutput& out, const DioCommand& c, const DioWords& w, const std::string& prefix,
               nlohmann::json event) {
  // The event arrives by value so a caller's extra fields, such as the watch time "t", are merged
  // in; the fields set here override any of the same name.
  event["event"] = "read";
  event.update(BoardJson(c.isa, c.card));
  event["input"] = w.input;
  event["output"] = w.output;
  // The seated positions come from the low byte of the input word only.
  event["seated"] = PositionList(w.input & 0xFFu);
  event["pass"] = PositionList(w.output & 0xFFu);
  event["fail"] = PositionList(w.output >> 8u);
  out.Emit(event, prefix + WordsLine(w));
}

// A line for the words as they are, then one on every change, until Ctrl-C.
int Watch(DioOutput& out, const DioCommand& c, const std::function<DioWords()>& sample) {
  // A manual-reset event stays set once Ctrl-C sets it, so the loop ends at its next check. The
  // watcher is unhooked when the function returns.
  SyncEvent stop(SyncEvent::Reset::kManual);
  StopSignalWatcher watcher([&] { stop.Set(); });
  if (!out.json()) std::fprintf(stderr, "torvane-cli dio read: a line on every change; Ctrl-C ends\n");
  const auto start = std::chrono::steady_clock::now();
  // Empty at first, so the first sample always prints.
  std::optional<DioWords> last;
  while (!stop.IsSet()) {
    const DioWords now = sample();
    if (now != last) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EmitWords(out, c, now, Format("%8.3f  ", t), {{"t", t}});
      last = now;
    }
    // Paces the polling at kWatchPeriod (100 ms) between samples.
    stop.WaitFor(kWatchPeriod);
  }
  return 0;
}

int RunSearch(const CommonOptions& common, const DioCommand& c) {
  if (const int bad = SelectDriver("dio search", c.driver); bad != 0) return bad;
  DioOutput out("dio search", common.json);
  PciSession session(out);
  const int count = session.Search();
  // What the library kept without showing it ("no cards found").
  std::string kept = Tamarin_ErrorText();
  // The library's text usually ends in a line feed; one is dropped so it fits on the line.
  if (!kept.empty() && kept.back() == '\n') kept.pop_back();
  const int version = Version_Tamarin();
  nlohmann::json event{{"event", "search"}, {"cards", count}, {"library_version", version}};
  if (!kept.empty()) event["last_failure"] = kept;
  std::string line = Format("PCI DIO cards found: %d (card library version %d)", count, version);
  // The text output shows the kept failure only when no card was found; the JSON carries it
  // whenever there is one.
  if (count == 0 && !kept.empty()) line += "\ncard library's last failure: " + kept;
  out.Emit(event, line);
  return 0;
}

int RunRead(const CommonOptions& common, const DioCommand& c) {
  if (const int bad = SelectDriver("dio read", c.driver); bad != 0) return bad;
  DioOutput out("dio read", common.json);
  // ports and session are declared before the lambda that refers to them and outlive Watch. The
  // session ends the library when the function returns.
  std::function<DioWords()> sample;
  std::unique_ptr<PortIo> ports;
  std::unique_ptr<PciSession> session;
  if (c.isa) {
    int failed = 0;
    if (!(ports = OpenIsaPorts(out, failed))) return failed;
    sample = [&ports] { return ReadIsaWords(*ports); };
  } else {
    session = std::make_unique<PciSession>(out);
    if (const int failed = FindCard(*session, c.card, out); failed != 0) return failed;
    // The parser limits --card to 0-127, so the cast to int8 keeps its value.
    const auto index = static_cast<std::int8_t>(c.card);
    PciDioCard& card = session->card();
    // On PCI the input word comes from Read and the lamp word from DORead.
    sample = [&card, index] { return DioWords{card.Read(index), card.DORead(index)}; };
  }
  if (c.watch) return Watch(out, c, sample);
  EmitWords(out, c, sample(), BoardName(c.isa, c.card) + ": ", {});
  return 0;
}

int RunWrite(const CommonOptions& common, const DioCommand& c) {
  std::uint32_t value = 0;
  // The value is checked before a driver is chosen, so a typing slip is refused without touching
  // the library.
  if (!ParseWord(c.value_text, value)) {
    return BadInvocation("dio write", "bad VALUE '" + c.value_text + "': give 0-65535, or 0x0000-0xFFFF in hex");
  }
  if (const int bad = SelectDriver("dio write", c.driver); bad != 0) return bad;
  DioOutput out("dio write", common.json);
  const auto word = static_cast<std::uint16_t>(value);
  std::uint16_t read_back = 0;
  std::string detail;
  if (c.isa) {
    int failed = 0;
    const std::unique_ptr<PortIo> ports = OpenIsaPorts(out, failed);
    if (!ports) return failed;
    // The ISA board takes the word as two bytes on two ports; the read-back joins them again into
    // one word.
    const auto pass = static_cast<std::uint8_t>(word & 0xFF);
    const auto fail = static_cast<std::uint8_t>(word >> 8);
    ports->Out(DioBoard::kIsaPassLamps, pass);
    ports->Out(DioBoard::kIsaFailLamps, fail);
    read_back = ReadIsaWords(*ports).output;
    detail = Format(" (port 0x%X pass lamps %s, port 0x%X fail lamps %s)", DioBoard::kIsaPassLamps,
                    Hex8(pass).c_str(), DioBoard::kIsaFailLamps, Hex8(fail).c_str());
  } else {
    PciSession session(out);
    if (const int failed = FindCard(session, c.card, out); failed != 0) return failed;
    const auto index = static_cast<std::int8_t>(c.card);
    // The PCI card takes the whole word in one write.
    session.card().Write(index, word);
    read_back = session.card().DORead(index);
  }
  nlohmann::json event{{"event", "write"}, {"value", word}, {"read_back", read_back}};
  event.update(BoardJson(c.isa, c.card));
  out.Emit(event, BoardName(c.isa, c.card) + ": output " + Hex16(word) + " written" + detail + ", reads back " +
                      Hex16(read_back) + " (pass " + Positions(read_back) + " fail " + Positions(read_back >> 8u) +
                      ")");
  return 0;
}

// DioBoard needs a card even when it drives the ISA board, which never
// touches it.
class NoPciCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return 0; }
  void Write(std::int8_t, std::uint16_t) override {}
  std::uint16_t DORead(std::int8_t) override { return 0; }
  std::uint16_t Read(std::int8_t) override { return 0; }
  void End() override {}
};

int RunPulse(const CommonOptions& common, const DioCommand& c) {
  // pass == fail catches both "neither given" and "both given"; the parser already refuses both
  // together.
  if (c.pass == c.fail) return BadInvocation("dio pulse", "give one of --pass and --fail");
  if (const int bad = SelectDriver("dio pulse", c.driver); bad != 0) return bad;
  DioOutput out("dio pulse", common.json);
  std::uint16_t input = 0;
  std::vector<ProbeWrite> writes;
  if (c.isa) {
    int failed = 0;
    const std::unique_ptr<PortIo> ports = OpenIsaPorts(out, failed);
    if (!ports) return failed;
    IsaPortProbe probe(*ports);
    // --force makes the probe report the slot as seated, so PulseLamp goes ahead on an empty
    // position.
    if (c.force) probe.ForceSeated(c.slot);
    NoPciCard no_card;
    // The probe stands in as the board's port access and records each write; the dummy card is
    // never reached, because the board type is ISA.
    DioBoard board(&probe, no_card, PlainStationSleep);
    board.SetBoardType(BoardType::kIsa);
    // Read straight from the ports, not through the probe, so the output shows the real input even
    // with --force.
    input = ports->In(DioBoard::kIsaInputs);
    board.PulseLamp(c.slot, c.pass);
    writes = probe.writes();
  } else {
    PciSession session(out);
    if (const int failed = FindCard(session, c.card, out); failed != 0) return failed;
    LampCardProbe probe(session.card(), static_cast<std::int8_t>(c.card));
    if (c.force) probe.ForceSeated(c.slot);
    // On PCI there is no port access; the probe wraps the card and records the writes.
    DioBoard board(nullptr, probe, PlainStationSleep);
    board.SetBoardType(BoardType::kPci);
    input = session.card().Read(static_cast<std::int8_t>(c.card));
    board.PulseLamp(c.slot, c.pass);
    writes = probe.writes();
  }

  // For example, slot 3 with input 0x04: the shift by 2 leaves bit 0 set, so the position is
  // seated.
  const bool seated = (input >> (c.slot - 1)) & 1u;
  const char* lamp = c.pass ? "pass" : "fail";
  nlohmann::json written = nlohmann::json::array();
  std::string steps;
  for (const ProbeWrite& w : writes) {
    written.push_back({{c.isa ? "port" : "card", w.port}, {"value", w.value}});
    steps += (steps.empty() ? "" : ", then ") +
             (c.isa ? Format("port 0x%X %s", w.port, Hex8(w.value).c_str()) : "output " + Hex16(w.value));
  }
  nlohmann::json event{{"event", "pulse"}, {"slot", c.slot},     {"lamp", lamp},          {"input", input},
                       {"seated", seated}, {"forced", c.force}, {"pulsed", !writes.empty()}, {"writes", written}};
  event.update(BoardJson(c.isa, c.card));
  const std::string board = BoardName(c.isa, c.card);
  // No writes means the board declined the pulse because the position showed no handset. The
  // command then ends with ERR_CMD_FAILED.
  if (writes.empty()) {
    out.Emit(event, Format("%s: position %d has no handset (input %s): its %s lamp stays dark, as at the end of a "
                           "job; --force lights it all the same",
                           board.c_str(), c.slot, Hex16(input).c_str(), lamp));
    return static_cast<int>(ERR_CMD_FAILED);
  }
  out.Emit(event, Format("%s: %s lamp of position %d lit for %lld ms%s: %s", board.c_str(), lamp, c.slot,
                         static_cast<long long>(DioBoard::kLampPulse.count()),
                         seated ? "" : " (no handset; forced)", steps.c_str()));
  return 0;
}

int RunRelays(const CommonOptions& common, const DioCommand& c) {
  DioOutput out("dio relays", common.json);
  // The exact word "sim" chooses the simulated port, which only records the writes.
  const bool simulated = c.parport == kSimulatedParport;
  const std::unique_ptr<ParallelPort> port =
      simulated ? std::make_unique<SimulatedParallelPort>() : OpenSystemParallelPort(c.parport);
  if (!port->Available()) {
    return out.Fail(ERR_COM, "printer port " + c.parport + " does not open (" +
                                 OpenFailure(c.parport, "it cannot be claimed: another program may hold it") +
                                 "); the relay latch needs read and write access to it (the lp group on Debian)");
  }
  WorkerSharedState shared;
  std::uint32_t busy = 0;
  for (int slot : c.slots) {
    // Slots 1-8 become indexes 0-7 in the shared state and bits 0-7 in busy. For example, slots 2
    // and 5 give busy 0x12.
    shared.SetBusy(static_cast<std::uint32_t>(slot - 1), 1);
    busy |= 1u << (slot - 1);
  }
  ParallelPortProbe probe(*port);
  ParallelPortRelays relays(probe, PlainStationSleep);
  const struct {
    std::uint32_t first_slot;
    std::uint8_t latch_control;
    const char* name;
  } groups[] = {{1, ParallelPortRelays::kControlLatchGroup1, "1-4"},
                {5, ParallelPortRelays::kControlLatchGroup2, "5-8"}};
  nlohmann::json group_events = nlohmann::json::array();
  std::string lines = "printer port " + c.parport + ", busy slots " + Positions(busy);
  for (const auto& group : groups) {
    {
      // The routine runs with the shared state's digital_output_lock held; the lock is released
      // before the writes are collected.
      std::lock_guard<std::mutex> lock(shared.digital_output_lock);
      relays.SwitchSupplyRelays(group.first_slot, shared);
    }
    // TakeWrites empties the record, so each group shows only its own writes.
    const std::vector<ProbeWrite> writes = probe.TakeWrites();
    // The byte latched by this group's control value; when there is none, the JSON shows null and
    // the text shows "none".
    const std::optional<std::uint8_t> latch = LatchedByte(writes, group.latch_control);
    nlohmann::json written = nlohmann::json::array();
    std::string steps;
    for (const ProbeWrite& w : writes) {
      written.push_back({{"port", w.port}, {"value", w.value}});
      steps += Format("%s0x%X=%s", steps.empty() ? "" : ", ", w.port, Hex8(w.value).c_str());
    }
    group_events.push_back(
        {{"slots", group.name}, {"latch", latch ? nlohmann::json(*latch) : nlohmann::json()}, {"writes", written}});
    lines += Format("\nslots %s: latch %s (%s)", group.name, latch ? Hex8(*latch).c_str() : "none", steps.c_str());
  }
  out.Emit({{"event", "relays"}, {"parport", c.parport}, {"busy", PositionList(busy)}, {"groups", group_events}}, lines);
  return 0;
}

CLI::Option* AddDriverOption(CLI::App& sub, DioCommand& c) {
  return sub
      .add_option("--driver", c.driver,
                  "the card library's driver: device, sysfs[:ROOT] or sim[:OPTIONS] (default: TAMARIN_DRIVER, else "
                  "device)")
      ->type_name("SEL");
}

// --card, --driver and --isa: which board a command reaches.
void AddBoardOptions(CLI::App& sub, DioCommand& c) {
  CLI::Option* card = sub.add_option("--card", c.card, "the PCI card, counted from 0 (default 0)")
                          ->type_name("N")
                          ->check(CLI::Range(0, kMaxCardIndex));
  CLI::Option* driver = AddDriverOption(sub, c);
  sub.add_flag("--isa", c.isa,
               "the ISA board at 0x300-0x306 through direct port access (/dev/port: root on Linux) instead of the PCI "
               "card")
      ->excludes(card)
      ->excludes(driver);
}

}  // namespace

CommandRun AddDioCommand(CLI::App& app, CommonOptions& common) {
  CLI::App* dio = app.add_subcommand(
      "dio", "check a fixture's digital I/O: the PCI cards, the position inputs, the lamps and the supply relays");
  // The common options are declared at each level, so they may appear before or after any
  // subcommand name; all levels fill the same `common`.
  AddCommonOptions(*dio, common);
  dio->require_subcommand(1);
  // Shared by all five subcommands; the returned run holds a copy of the pointer, so the options
  // outlive this function.
  auto c = std::make_shared<DioCommand>();

  CLI::App* search = dio->add_subcommand("search", "search the PCI DIO cards and show the card library's messages");
  AddCommonOptions(*search, common);
  AddDriverOption(*search, *c);

  CLI::App* read = dio->add_subcommand("read", "show the input word (the seated handsets) and the lamp outputs");
  AddCommonOptions(*read, common);
  AddBoardOptions(*read, *c);
  read->add_flag("--watch", c->watch, "poll every 100 ms and show a line on every change, until Ctrl-C");

  CLI::App* write = dio->add_subcommand("write", "write the output word (pass lamps bits 0-7, fail lamps bits 8-15)");
  AddCommonOptions(*write, common);
  write->add_option("VALUE", c->value_text, "the word: 0x0000-0xFFFF in hex, or decimal")->required();
  AddBoardOptions(*write, *c);
  write->footer("On the ISA board the low byte goes to port 0x300 (pass lamps), the high byte to 0x302 (fail lamps).");

  CLI::App* pulse =
      dio->add_subcommand("pulse", "light a position's pass or fail lamp for 500 ms, as at the end of a job");
  AddCommonOptions(*pulse, common);
  // The range keeps slot - 1 within 0-7 for the bit shifts in RunPulse.
  pulse->add_option("SLOT", c->slot, "the position, 1-8")->required()->check(CLI::Range(1, 8));
  CLI::Option* pass = pulse->add_flag("--pass", c->pass, "the pass lamp");
  pulse->add_flag("--fail", c->fail, "the fail lamp")->excludes(pass);
  pulse->add_flag("--force", c->force, "light it even when the position's input shows no handset");
  AddBoardOptions(*pulse, *c);
  pulse->footer("As at the end of a job, the lamp stays dark when the position's input shows no handset (exit code "
                "20) unless --force.");

  CLI::App* relays = dio->add_subcommand(
      "relays", "run the supply relay routine on the printer port with the given slots busy, both groups");
  AddCommonOptions(*relays, common);
  // The range keeps the shifts in RunRelays within bits 0-7. With no SLOT given, no slot is busy.
  relays->add_option("SLOT", c->slots, "the busy slots, 1-8 (none: no slot busy)")->check(CLI::Range(1, 8));
  relays->add_option("--parport", c->parport,
                     std::string("the printer port's device (default ") + kDefaultParport + "); " +
                         kSimulatedParport + ": no port, the writes only shown")
      ->type_name("DEV");

  dio->footer("Exit codes: 0 done; 2 the board, card or port is not there or does not open; 20 a pulse refused for "
              "want of a handset; 31 a bad command line.");
  // `common` is captured by reference, so the caller's CommonOptions must outlive the run. The
  // first subcommand that was parsed decides what runs.
  return [&common, c, search, read, write, pulse, relays]() -> int {
    if (search->parsed()) return RunSearch(common, *c);
    if (read->parsed()) return RunRead(common, *c);
    if (write->parsed()) return RunWrite(common, *c);
    if (pulse->parsed()) return RunPulse(common, *c);
    if (relays->parsed()) return RunRelays(common, *c);
    // Reached only when no dio subcommand was parsed.
    return BadInvocation("dio", "give one of search, read, write, pulse, relays");
  };
}

}  // namespace torvane::cli
