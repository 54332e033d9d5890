/*
 * Turns the workers' reports into queued events and shows them on an output thread, in the order
 * they were queued. Each report call only builds an Event and adds it to `queue_`. The output
 * thread then takes the event under `state_mutex_`: it applies it to `model_` and the per-slot
 * `ports_` figures, and writes live frames, plain lines or JSON event lines. `AddPort` and
 * `SetVerifyAfter` come before `Start`, and `MarkStarted` comes before a slot's worker starts.
 * `Stop` joins the output thread, after which `Snapshot` holds the final state and `EmitSummary`
 * or `AnnounceAfterStop` write directly.
 */
#include "cli/flash_console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli/json_events.h"
#include "cli/live_line.h"
#include "cli/terminal_width.h"
#include "platform/text.h"

namespace torvane::cli {

namespace {

// The text as the port log writes it: every "\n" removed.
std::string AsLogFileLine(std::string_view text) {
  // Every other character is kept in order, so "a\nb\n" becomes "ab", and a JSON log event carries
  // a single line of text.
  std::string line;
  for (char c : text) {
    if (c != '\n') line.push_back(c);
  }
  return line;
}

// Live lines redraw on their own too: their clocks run.
constexpr std::chrono::milliseconds kRedrawPeriod{250};

}  // namespace

FlashConsole::FlashConsole(OutputMode mode, bool verify, std::FILE* out)
    : mode_(mode), verify_(verify), out_(out), model_(verify) {}

// Stopping here joins the output thread while the members its callbacks use still exist.
FlashConsole::~FlashConsole() { Stop(); }

void FlashConsole::AddPort(const std::string& name, std::uint32_t com_number,
                           const std::atomic<std::uint64_t>* bytes_sent) {
  // The model and the five per-slot vectors all grow together, so a slot index names the same port
  // in each of them.
  std::lock_guard<std::mutex> lock(state_mutex_);
  model_.AddSlot(name, com_number);
  PortFigures p;
  p.name = name;
  p.com_number = com_number;
  ports_.push_back(p);
  port_names_.push_back(name);
  bytes_sent_.push_back(bytes_sent);
  last_plain_.emplace_back();
}

void FlashConsole::SetVerifyAfter(bool verify_after) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  model_.SetVerifyAfter(verify_after);
}

void FlashConsole::Start() {
  // The first callback shows each batch the queue hands over. The second redraws under the state
  // lock on a period, which is 250 ms in live mode and zero in the other modes.
  queue_.Start([this](const OutputQueue<Event>::Batch& batch) { ShowBatch(batch); },
               [this] {
                 std::lock_guard<std::mutex> state(state_mutex_);
                 Draw();
               },
               mode_ == OutputMode::kLive ? kRedrawPeriod : std::chrono::milliseconds::zero());
}

void FlashConsole::Stop() { queue_.Stop(); }

void FlashConsole::MarkStarted(std::size_t slot) {
  Event event = MakeEvent(Event::Kind::kStarted, static_cast<std::uint32_t>(slot));
  {
    // The worker is idle: its count is the one the job starts from.
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The count is read while the worker is idle, before its job sends anything. CountBytes later
    // subtracts it: 5000 here and 12000 at the job's end gives 7000 bytes for this job.
    if (slot < bytes_sent_.size() && bytes_sent_[slot] != nullptr) event.bytes_sent = bytes_sent_[slot]->load();
  }
  queue_.Add(std::move(event));
}

void FlashConsole::WaitShown() { queue_.WaitShown(); }

void FlashConsole::Progress(JobRef job, std::uint32_t percent) {
  queue_.Add(MakeEvent(Event::Kind::kProgress, job.slot_index, percent));
}

void FlashConsole::StageStarted(JobRef job, JobStage stage) {
  queue_.Add(MakeEvent(Event::Kind::kStage, job.slot_index, static_cast<std::uint32_t>(stage)));
}

void FlashConsole::WriteStepStarted(JobRef job) {
  queue_.Add(MakeEvent(Event::Kind::kWriteStep, job.slot_index));
}

void FlashConsole::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  queue_.Add(MakeEvent(Event::Kind::kNvmPhase, job.slot_index, static_cast<std::uint32_t>(phase)));
}

void FlashConsole::JobSucceeded(JobRef job) { queue_.Add(MakeEvent(Event::Kind::kSucceeded, job.slot_index)); }

void FlashConsole::JobStopped(JobRef job) { queue_.Add(MakeEvent(Event::Kind::kStopped, job.slot_index)); }

void FlashConsole::JobOver(JobRef job) { queue_.Add(MakeEvent(Event::Kind::kOver, job.slot_index)); }

void FlashConsole::RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
  Event e = MakeEvent(Event::Kind::kRetry, job.slot_index, attempt, std::string(reason));
  // ApplyReport and ReportJson read the total number of attempts back from `delay_ms`.
  e.delay_ms = attempts;
  queue_.Add(std::move(e));
}

void FlashConsole::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                             const JobFailure& failure) {
  (void)com_number;  // the model words the text from the slot's own port
  Event e = MakeEvent(Event::Kind::kFailed, job.slot_index, code, failure.cause);
  // The failure's phase travels in `path`, and ApplyReport rebuilds the JobFailure from `path` and
  // `text`.
  e.path = failure.phase;
  queue_.Add(std::move(e));
}

void FlashConsole::Announce(std::string text, const nlohmann::json& event) {
  Event e = MakeEvent(Event::Kind::kAnnounce, 0, 0, std::move(text));
  // A null event leaves `json` empty, and ShowAnnouncement then writes nothing in JSON mode.
  if (!event.is_null()) e.json = std::make_shared<const nlohmann::json>(event);
  queue_.Add(std::move(e));
}

void FlashConsole::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  Event e = MakeEvent(Event::Kind::kPowerRequest, job.slot_index, command);
  e.delay_ms = delay_ms;
  queue_.Add(std::move(e));
}

FlashConsole::Event FlashConsole::MakeEvent(Event::Kind kind, std::uint32_t slot, std::uint32_t value,
                                            std::string text) {
  Event event;
  event.kind = kind;
  event.slot = slot;
  event.value = value;
  event.text = std::move(text);
  // The steady time drives the model's clocks, and the wall time stamps the JSON events.
  event.time = Clock::now();
  event.wall = std::chrono::system_clock::now();
  return event;
}

void FlashConsole::SendLogLine(JobRef job, std::string_view text) {
  if (mode_ != OutputMode::kJson) return;
  // This is the only report on which a worker waits for the output thread, and it happens only in
  // JSON mode.
  queue_.AddAndWaitTaken(MakeEvent(Event::Kind::kLogLine, job.slot_index, 0, AsLogFileLine(text)));
}

void FlashConsole::ShowBatch(const OutputQueue<Event>::Batch& batch) {
  std::lock_guard<std::mutex> state(state_mutex_);
  for (const Event& e : batch) Show(e);
  // Live mode redraws once per batch, after every event in it is applied. Plain mode instead draws
  // after each event in Show.
  if (mode_ == OutputMode::kLive) Draw();
}

void FlashConsole::LogFileProblem(JobRef job, std::string_view text, std::string_view path,
                                  std::string_view reason) {
  // The names are read without the lock because they are written before Start only. An unknown
  // slot is named one-based, so slot index 2 reads "slot 3".
  const std::string port = job.slot_index < port_names_.size() ? port_names_[job.slot_index]
                                                           : Format("slot %u", static_cast<unsigned>(job.slot_index + 1));
  // The stderr line is written at once on the calling thread in every mode; the queued event
  // reaches only the JSON output.
  std::fprintf(stderr, "torvane-cli: %s: %.*s: %.*s (%.*s)\n", port.c_str(), static_cast<int>(text.size()),
               text.data(), static_cast<int>(path.size()), path.data(), static_cast<int>(reason.size()),
               reason.data());
  Event event = MakeEvent(Event::Kind::kLogFileProblem, job.slot_index, 0, std::string(text));
  event.path = std::string(path);
  event.reason = std::string(reason);
  queue_.Add(std::move(event));
}

void FlashConsole::EmitError(ResultCode code, const std::string& text, const std::string& cause) {
  if (mode_ != OutputMode::kJson) return;
  nlohmann::json event = json_events::Error(code, text, cause);
  EmitJson(event, std::chrono::system_clock::now());
}

void FlashConsole::EmitSummary(const nlohmann::json& ports, int exit_code) {
  if (mode_ != OutputMode::kJson) return;
  nlohmann::json event = json_events::Summary(ports, exit_code);
  EmitJson(event, std::chrono::system_clock::now());
}

void FlashConsole::AnnounceAfterStop(const std::string& text, nlohmann::json event) {
  if (mode_ == OutputMode::kJson) {
    EmitJson(event, std::chrono::system_clock::now());
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void FlashConsole::EmitJson(nlohmann::json& event, std::chrono::system_clock::time_point wall) {
  json_events::StampJsonEvent(event, wall, started_);
  Write(json_events::JsonEventLine(event));
}

void FlashConsole::Write(const std::string& text) {
  // Once the output is lost, every later write is dropped without a message.
  if (output_lost_.load()) return;
  // errno is cleared first so that a failure that sets no errno is reported as EPIPE.
  errno = 0;
  if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) {
    // The reader went away (a closed pipe): the jobs go on without a screen.
    output_lost_.store(true);
    std::fprintf(stderr, "torvane-cli: output closed (%s); the jobs go on, see the port logs\n",
                 std::strerror(errno != 0 ? errno : EPIPE));
  }
}

void FlashConsole::CountBytes(std::size_t slot) {
  PortFigures& port = ports_[slot];
  // A job may report more than one end: the figures are the last one's.
  if (bytes_sent_[slot] != nullptr) port.bytes = bytes_sent_[slot]->load() - port.counter_at_start;
  port.total_bytes = port.total_before + port.bytes;
}

void FlashConsole::PhaseChanged(bool changed, std::size_t slot, const Event& event) {
  if (!changed || mode_ != OutputMode::kJson) return;
  // The event carries the slot's phase after the report was applied to the model.
  nlohmann::json e = json_events::Phase(ports_[slot].name, model_[slot].phase);
  EmitJson(e, event.wall);
}

PortStatus FlashConsole::Port(std::size_t slot) const {
  PortStatus p;
  // The slot's status is copied as the base part, and the port's own figures are laid over it.
  static_cast<SlotStatus&>(p) = model_[slot];
  p.name = ports_[slot].name;
  p.com_number = ports_[slot].com_number;
  p.bytes = ports_[slot].bytes;
  p.total_bytes = ports_[slot].total_bytes;
  p.nvm_phase = ports_[slot].nvm_phase;
  p.cancelled_jobs = ports_[slot].cancelled_jobs;
  return p;
}

std::vector<PortStatus> FlashConsole::Ports() const {
  std::vector<PortStatus> ports;
  ports.reserve(ports_.size());
  for (std::size_t i = 0; i < ports_.size(); ++i) ports.push_back(Port(i));
  return ports;
}

void FlashConsole::Show(const Event& event) {
  switch (event.kind) {
    case Event::Kind::kLogLine: {
      // No mode check is needed because SendLogLine queues log lines only in JSON mode.
      if (event.slot >= ports_.size()) return;
      nlohmann::json e = json_events::Log(ports_[event.slot].name, event.text);
      EmitJson(e, event.wall);
      return;
    }
    case Event::Kind::kLogFileProblem: {
      // Log file problems are queued in every mode but shown only as JSON; the other modes already
      // said them on stderr.
      if (mode_ != OutputMode::kJson || event.slot >= ports_.size()) return;
      nlohmann::json e = json_events::LogFile(ports_[event.slot].name, event.text, event.path, event.reason);
      EmitJson(e, event.wall);
      return;
    }
    case Event::Kind::kAnnounce:
      // Announcements return before the plain redraw below, while power requests and worker
      // reports fall through to it.
      ShowAnnouncement(event);
      return;
    case Event::Kind::kPowerRequest:
      ShowPowerRequest(event);
      break;
    default:
      if (event.slot >= ports_.size()) return;
      ShowReport(event);
      break;
  }
  if (mode_ == OutputMode::kPlain) Draw();
}

void FlashConsole::ShowPowerRequest(const Event& event) {
  // The request is the station's; the port is the one that asked last.
  if (mode_ == OutputMode::kJson) {
    nlohmann::json e = json_events::Power(
        event.value, event.delay_ms,
        event.slot < ports_.size() ? std::optional<std::string>(ports_[event.slot].name) : std::nullopt);
    EmitJson(e, event.wall);
  }
  // The handler runs on the output thread while the state lock is held, after the JSON event has
  // been written.
  if (power_handler_) power_handler_(event.value, event.delay_ms);
}

void FlashConsole::ShowAnnouncement(const Event& event) {
  if (mode_ == OutputMode::kJson) {
    if (!event.json || event.json->is_null()) return;
    nlohmann::json e = *event.json;
    EmitJson(e, event.wall);
    return;
  }
  if (event.text.empty()) return;
  std::string text;
  // The line goes where the live lines stand; they are drawn again below it.
  if (mode_ == OutputMode::kLive && drawn_lines_ > 0) text = Format("\x1b[%dA\x1b[J", drawn_lines_);
  drawn_lines_ = 0;
  Write(text + event.text + "\n");
}

void FlashConsole::ShowReport(const Event& event) {
  ApplyReport(event);
  if (mode_ != OutputMode::kJson) return;
  // The model is updated first so that the Result event reads the job's final status and byte
  // counts.
  if (std::optional<nlohmann::json> json = ReportJson(event)) EmitJson(*json, event.wall);
}

void FlashConsole::ApplyReport(const Event& e) {
  const std::size_t slot = e.slot;
  switch (e.kind) {
    case Event::Kind::kStarted: {
      PortFigures& figures = ports_[slot];
      figures.bytes = 0;
      // The start resets this job's bytes and keeps the port's running total, so CountBytes can
      // add to it.
      figures.counter_at_start = e.bytes_sent;
      figures.total_before = figures.total_bytes;
      PhaseChanged(model_.JobStarted(slot, e.time), slot, e);
      break;
    }
    case Event::Kind::kWriteStep:
      PhaseChanged(model_.WriteStepStarted(slot, e.time), slot, e);
      break;
    case Event::Kind::kStage:
      PhaseChanged(model_.StageStarted(slot, static_cast<JobStage>(e.value), e.time), slot, e);
      break;
    case Event::Kind::kProgress:
      PhaseChanged(model_.Progress(slot, e.value, e.time), slot, e);
      break;
    case Event::Kind::kNvmPhase: {
      const auto phase = static_cast<NvmPhase>(e.value);
      ports_[slot].nvm_phase = phase;
      PhaseChanged(model_.NvmPhaseChanged(slot, phase, e.time), slot, e);
      break;
    }
    case Event::Kind::kSucceeded:
      model_.JobSucceeded(slot, e.time);
      CountBytes(slot);
      break;
    case Event::Kind::kStopped:
      model_.JobStopped(slot, e.time);
      CountBytes(slot);
      break;
    case Event::Kind::kFailed:
      // The worker reports a failure, then ends the job without a success.
      model_.JobFailed(slot, e.value, JobFailure{e.path, e.text}, e.time);
      CountBytes(slot);
      break;
    case Event::Kind::kOver:
      // The job's last end is in the model: counted once, as it ended.
      if (model_[slot].cancelled && !model_[slot].over) ++ports_[slot].cancelled_jobs;
      model_.JobOver(slot);
      break;
    case Event::Kind::kRetry:
      // The live and plain lines show the model's text; JSON says it once.
      model_.RetryState(slot, e.value, e.delay_ms, e.text);
      break;
    default:
      break;
  }
}

std::optional<nlohmann::json> FlashConsole::ReportJson(const Event& e) const {
  const std::string& port = ports_[e.slot].name;
  switch (e.kind) {
    case Event::Kind::kStage:
      return json_events::Stage(port, static_cast<JobStage>(e.value));
    case Event::Kind::kProgress:
      // Progress carries the phase the model holds after applying this report.
      return json_events::Progress(port, e.value, model_[e.slot].phase);
    case Event::Kind::kNvmPhase:
      return json_events::Nvm(port, static_cast<NvmPhase>(e.value));
    case Event::Kind::kRetry:
      return json_events::Retry(port, e.value, e.delay_ms, e.text);
    case Event::Kind::kSucceeded:
    case Event::Kind::kStopped:
    case Event::Kind::kFailed:
      // Port(e.slot) already includes the bytes that CountBytes set in ApplyReport.
      return json_events::Result(Port(e.slot), loop_);
    default:
      return std::nullopt;
  }
}

void FlashConsole::Draw() {
  if (mode_ == OutputMode::kLive) {
    // The frame gets the previous frame's line count so it can draw over it, and the new count is
    // kept for the next draw.
    const LiveFrame frame = DrawLiveFrame(Ports(), Clock::now(), TerminalSizeOf(out_), drawn_lines_, loop_);
    Write(frame.text);
    drawn_lines_ = frame.lines;
  } else if (mode_ == OutputMode::kPlain) {
    // One line per port whenever its phase, tens of percent or result change.
    const auto now = Clock::now();
    const std::vector<PortStatus> ports = Ports();
    const std::size_t name_width = NameColumnWidth(ports);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      // Keys are compared per port, so a change prints only that port's line.
      std::string key = PlainLineKey(ports[i]);
      if (key != last_plain_[i]) {
        last_plain_[i] = std::move(key);
        Write(LiveLine(ports[i], now, name_width, 0, loop_) + "\n");
      }
    }
  }
}

std::vector<PortStatus> FlashConsole::Snapshot() const {
  // The lock is needed because other threads call this while the output thread writes the state.
  std::lock_guard<std::mutex> lock(state_mutex_);
  return Ports();
}

SlotStatus FlashConsole::SlotStatusOf(std::size_t slot) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // An unknown slot yields a default SlotStatus rather than an out-of-range read.
  return slot < model_.size() ? model_[slot] : SlotStatus{};
}

}  // namespace torvane::cli
