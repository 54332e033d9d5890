#include "cli/flash_console.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include <nlohmann/json.hpp>

#include "cli/terminal_width.h"
#include "platform/text.h"

namespace torvane::cli {

namespace {

std::string Clock2(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return Format("%02d:%02d", static_cast<int>(ms / 60000), static_cast<int>((ms / 1000) % 60));
}

// The text as the port log writes it: every "\n" removed.
std::string AsLogFileLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c != '\n') line.push_back(c);
  }
  return line;
}


constexpr auto kJsonDumpReplace = nlohmann::json::error_handler_t::replace;

void AddResult(nlohmann::json& event, const PortStatus& port) {
  event["code"] = port.code;
  event["name"] = ResultCodeSymbol(port.code);
  event["text"] = port.result;
  event["seconds"] = std::chrono::duration<double>(port.end - port.start).count();
  // The text stays the console's; a script tells a pass that was not read
  // back by this.
  event["verify_after"] = !port.read_back_off;
}

// Trims the padding blanks the status label texts carry for the console.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Keeps the end of a long name: device paths differ at their end.
std::string Ellipsized(const std::string& name, std::size_t width) {
  if (name.size() <= width) return name;
  if (width <= 3) return name.substr(name.size() - width);
  return "..." + name.substr(name.size() - (width - 3));
}


constexpr std::size_t kBarWidth = 24;
constexpr std::size_t kMinBarWidth = 6;
constexpr std::size_t kMinNameWidth = 8;
// Status text every line makes room for before the bar and the name give
// way (the same for every line, so the columns stay aligned).
constexpr std::size_t kStatusRoom = 20;
constexpr std::chrono::milliseconds kRedrawPeriod{250};
// Rows taken for a terminal that does not tell its size.
constexpr int kDefaultRows = 24;

// A port's state in the order a job goes through them: its phase while it
// runs, then "done", "failed" or "cancelled".
constexpr std::size_t kPhaseCount = static_cast<std::size_t>(JobPhase::kNvm) + 1;
constexpr const char* kEndStateNames[] = {"done", "failed", "cancelled"};
constexpr std::size_t kStateCount = kPhaseCount + std::size(kEndStateNames);

std::size_t StateIndex(const SlotStatus& port) {
  if (!port.finished) return static_cast<std::size_t>(port.phase);
  return kPhaseCount + (port.succeeded ? 0 : port.cancelled ? 2 : 1);
}

// Which lines a short terminal keeps, best first: failures, the ports at
// work, cancelled jobs, ports not yet started, successes.
int LinePriority(const SlotStatus& port) {
  if (port.finished) return port.succeeded ? 4 : port.cancelled ? 2 : 0;
  return port.started ? 1 : 3;
}

}  // namespace

std::uint32_t FailedJobs(const SlotStatus& status) { return status.failures + status.port_faults; }

std::uint32_t EndedJobs(const PortStatus& port) {
  return port.passes + FailedJobs(port) + port.unanswered + port.cancelled_jobs;
}

std::string LoopCountsText(const SlotStatus& status) {
  std::string text = Format("pass %u fail %u", static_cast<unsigned>(status.passes),
                            static_cast<unsigned>(FailedJobs(status)));
  if (status.port_faults > 0) {
    text += Format(" (%u port fault%s)", static_cast<unsigned>(status.port_faults), status.port_faults == 1 ? "" : "s");
  }
  if (status.unanswered > 0) text += Format(" no handset %u", static_cast<unsigned>(status.unanswered));
  return text;
}

std::string ShownResult(const SlotStatus& status) {
  if (!status.passed_without_read_back()) return status.result;
  return status.result + " (" + kNotReadBackText + ")";
}

FlashConsole::FlashConsole(OutputMode mode, bool verify, std::FILE* out)
    : mode_(mode), verify_(verify), out_(out), model_(verify) {}

FlashConsole::~FlashConsole() { Stop(); }

void FlashConsole::AddPort(const std::string& name, std::uint32_t com_number,
                           const std::atomic<std::uint64_t>* bytes_sent) {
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
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  output_ = std::thread([this] { OutputLoop(); });
}

void FlashConsole::Stop() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  queued_.notify_all();
  output_.join();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = false;
  }
  taken_.notify_all();
  shown_.notify_all();
}

void FlashConsole::MarkStarted(std::size_t slot) {
  Event event = MakeEvent(Event::Kind::kStarted, static_cast<std::uint32_t>(slot));
  {
    // The worker is idle: its count is the one the job starts from.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (slot < bytes_sent_.size() && bytes_sent_[slot] != nullptr) event.bytes_sent = bytes_sent_[slot]->load();
  }
  Queue(std::move(event));
}

void FlashConsole::WaitShown() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  const std::uint64_t mine = queued_count_;
  shown_.wait(lock, [&] { return shown_count_ >= mine || !running_; });
}

void FlashConsole::Progress(JobRef job, std::uint32_t percent) {
  Queue(MakeEvent(Event::Kind::kProgress, job.slot_index, percent));
}

void FlashConsole::StageStarted(JobRef job, JobStage stage) {
  Queue(MakeEvent(Event::Kind::kStage, job.slot_index, static_cast<std::uint32_t>(stage)));
}

void FlashConsole::WriteStepStarted(JobRef job) {
  Queue(MakeEvent(Event::Kind::kWriteStep, job.slot_index));
}

void FlashConsole::NvmPhaseChanged(JobRef job, NvmPhase phase) {
  Queue(MakeEvent(Event::Kind::kNvmPhase, job.slot_index, static_cast<std::uint32_t>(phase)));
}

void FlashConsole::JobSucceeded(JobRef job) { Queue(MakeEvent(Event::Kind::kSucceeded, job.slot_index)); }

void FlashConsole::JobStopped(JobRef job) { Queue(MakeEvent(Event::Kind::kStopped, job.slot_index)); }

void FlashConsole::JobOver(JobRef job) { Queue(MakeEvent(Event::Kind::kOver, job.slot_index)); }

void FlashConsole::RetryState(JobRef job, std::uint32_t attempt, std::uint32_t attempts, std::string_view reason) {
  Event e = MakeEvent(Event::Kind::kRetry, job.slot_index, attempt, std::string(reason));
  e.delay_ms = attempts;
  Queue(std::move(e));
}

void FlashConsole::JobFailed(JobRef job, std::uint32_t code, std::uint32_t com_number,
                             const JobFailure& failure) {
  (void)com_number;  // the model words the text from the slot's own port
  Event e = MakeEvent(Event::Kind::kFailed, job.slot_index, code, failure.cause);
  e.path = failure.phase;
  Queue(std::move(e));
}

void FlashConsole::Announce(std::string text, const nlohmann::json& event) {
  Event e = MakeEvent(Event::Kind::kAnnounce, 0, 0, std::move(text));
  if (!event.is_null()) e.json = std::make_shared<const nlohmann::json>(event);
  Queue(std::move(e));
}

void FlashConsole::PowerRequest(JobRef job, std::uint32_t command, std::uint32_t delay_ms) {
  Event e = MakeEvent(Event::Kind::kPowerRequest, job.slot_index, command);
  e.delay_ms = delay_ms;
  Queue(std::move(e));
}

FlashConsole::Event FlashConsole::MakeEvent(Event::Kind kind, std::uint32_t slot, std::uint32_t value,
                                            std::string text) {
  Event event;
  event.kind = kind;
  event.slot = slot;
  event.value = value;
  event.text = std::move(text);
  event.time = Clock::now();
  event.wall = std::chrono::system_clock::now();
  return event;
}

void FlashConsole::Queue(Event event) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(event));
    ++queued_count_;
  }
  queued_.notify_one();
}

void FlashConsole::SendLogLine(JobRef job, std::string_view text) {
  if (mode_ != OutputMode::kJson) return;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  queue_.push_back(MakeEvent(Event::Kind::kLogLine, job.slot_index, 0, AsLogFileLine(text)));
  const std::uint64_t mine = ++queued_count_;
  queued_.notify_one();
  taken_.wait(lock, [&] { return taken_count_ >= mine || !running_; });
}

void FlashConsole::OutputLoop() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  const auto ready = [this] { return !queue_.empty() || stopping_; };
  for (;;) {
    // Live lines redraw on their own too: their clocks run.
    if (mode_ == OutputMode::kLive) {
      queued_.wait_for(lock, kRedrawPeriod, ready);
    } else {
      queued_.wait(lock, ready);
    }
    if (queue_.empty() && stopping_) break;
    std::deque<Event> batch;
    batch.swap(queue_);
    taken_count_ = queued_count_;
    const std::uint64_t batch_end = taken_count_;
    lock.unlock();
    taken_.notify_all();
    {
      std::lock_guard<std::mutex> state(state_mutex_);
      for (const Event& e : batch) Show(e);
      if (mode_ == OutputMode::kLive) Draw();
    }
    lock.lock();
    shown_count_ = batch_end;
    shown_.notify_all();
  }
  std::lock_guard<std::mutex> state(state_mutex_);
  Draw();
}

void FlashConsole::LogFileProblem(JobRef job, std::string_view text, std::string_view path,
                                  std::string_view reason) {
  const std::string port = job.slot_index < port_names_.size() ? port_names_[job.slot_index]
                                                           : Format("slot %u", static_cast<unsigned>(job.slot_index + 1));
  std::fprintf(stderr, "torvane-cli: %s: %.*s: %.*s (%.*s)\n", port.c_str(), static_cast<int>(text.size()),
               text.data(), static_cast<int>(path.size()), path.data(), static_cast<int>(reason.size()),
               reason.data());
  Event event = MakeEvent(Event::Kind::kLogFileProblem, job.slot_index, 0, std::string(text));
  event.path = std::string(path);
  event.reason = std::string(reason);
  Queue(std::move(event));
}

void FlashConsole::EmitError(ResultCode code, const std::string& text, const std::string& cause) {
  if (mode_ != OutputMode::kJson) return;
  nlohmann::json event{{"event", "error"}, {"code", code}, {"name", ResultCodeSymbol(code)}, {"text", text}};
  if (!cause.empty()) event["cause"] = cause;
  EmitJson(event, std::chrono::system_clock::now());
}

void FlashConsole::EmitSummary(const nlohmann::json& ports, int exit_code) {
  if (mode_ != OutputMode::kJson) return;
  nlohmann::json event{{"event", "summary"}, {"ports", ports}, {"exit_code", exit_code}};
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
  event["time"] = UtcTimeText(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  event["t"] = std::chrono::duration<double>(wall - started_).count();
  // Texts are the system's own bytes; invalid UTF-8 is replaced, not fatal.
  Write(event.dump(-1, ' ', false, kJsonDumpReplace) + "\n");
}

void FlashConsole::Write(const std::string& text) {
  if (output_lost_.load()) return;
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
  nlohmann::json e{{"event", "phase"}, {"port", ports_[slot].name}, {"phase", JobPhaseName(model_[slot].phase)}};
  EmitJson(e, event.wall);
}

PortStatus FlashConsole::Port(std::size_t slot) const {
  PortStatus p;
  static_cast<SlotStatus&>(p) = model_[slot];
  p.name = ports_[slot].name;
  p.com_number = ports_[slot].com_number;
  p.bytes = ports_[slot].bytes;
  p.total_bytes = ports_[slot].total_bytes;
  p.nvm_phase = ports_[slot].nvm_phase;
  p.cancelled_jobs = ports_[slot].cancelled_jobs;
  return p;
}

void FlashConsole::Show(const Event& event) {
  switch (event.kind) {
    case Event::Kind::kLogLine: {
      if (event.slot >= ports_.size()) return;
      nlohmann::json e{{"event", "log"}, {"port", ports_[event.slot].name}, {"text", event.text}};
      EmitJson(e, event.wall);
      return;
    }
    case Event::Kind::kLogFileProblem: {
      if (mode_ != OutputMode::kJson || event.slot >= ports_.size()) return;
      nlohmann::json e{{"event", "log_file"},
                       {"port", ports_[event.slot].name},
                       {"text", event.text},
                       {"path", event.path},
                       {"reason", event.reason}};
      EmitJson(e, event.wall);
      return;
    }
    case Event::Kind::kAnnounce:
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
    nlohmann::json e{{"event", "power"},
                     {"command", event.value},
                     {"command_name", PowerCommandName(event.value)},
                     {"delay_ms", event.delay_ms}};
    if (event.slot < ports_.size()) e["port"] = ports_[event.slot].name;
    EmitJson(e, event.wall);
  }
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

void FlashConsole::ShowReport(const Event& e) {
  const std::size_t slot = e.slot;
  nlohmann::json event{{"port", ports_[slot].name}};
  switch (e.kind) {
    case Event::Kind::kStarted: {
      PortFigures& figures = ports_[slot];
      figures.bytes = 0;
      figures.counter_at_start = e.bytes_sent;
      figures.total_before = figures.total_bytes;
      PhaseChanged(model_.JobStarted(slot, e.time), slot, e);
      return;
    }
    case Event::Kind::kWriteStep:
      PhaseChanged(model_.WriteStepStarted(slot, e.time), slot, e);
      return;
    case Event::Kind::kStage: {
      const auto stage = static_cast<JobStage>(e.value);
      PhaseChanged(model_.StageStarted(slot, stage, e.time), slot, e);
      event["event"] = "stage";
      event["stage"] = e.value;
      event["stage_name"] = JobStageName(stage);
      break;
    }
    case Event::Kind::kProgress:
      PhaseChanged(model_.Progress(slot, e.value, e.time), slot, e);
      event["event"] = "progress";
      event["percent"] = e.value;
      event["phase"] = JobPhaseName(model_[slot].phase);
      break;
    case Event::Kind::kNvmPhase: {
      const auto phase = static_cast<NvmPhase>(e.value);
      ports_[slot].nvm_phase = phase;
      PhaseChanged(model_.NvmPhaseChanged(slot, phase, e.time), slot, e);
      event["event"] = "nvm";
      event["phase"] = e.value;
      event["phase_name"] = NvmPhaseName(phase);
      break;
    }
    case Event::Kind::kSucceeded:
      model_.JobSucceeded(slot, e.time);
      CountBytes(slot);
      event["event"] = "result";
      break;
    case Event::Kind::kStopped:
      model_.JobStopped(slot, e.time);
      CountBytes(slot);
      event["event"] = "result";
      break;
    case Event::Kind::kOver:
      // The job's last end is in the model: counted once, as it ended.
      if (model_[slot].cancelled && !model_[slot].over) ++ports_[slot].cancelled_jobs;
      model_.JobOver(slot);
      return;
    case Event::Kind::kRetry:
      model_.RetryState(slot, e.value, e.delay_ms, e.text);
      // The live and plain lines show the model's text; JSON says it once.
      event["event"] = "retry";
      event["attempt"] = e.value;
      if (e.value != 0) {
        event["attempts"] = e.delay_ms;
        event["reason"] = e.text;
      }
      break;
    case Event::Kind::kFailed:
      // The worker reports a failure, then ends the job without a success.
      model_.JobFailed(slot, e.value, JobFailure{e.path, e.text}, e.time);
      CountBytes(slot);
      event["event"] = "result";
      break;
    default:
      return;
  }
  if (mode_ != OutputMode::kJson) return;
  if (event["event"] == "result") {
    const PortStatus port = Port(slot);
    AddResult(event, port);
    event["bytes"] = port.bytes;
    event["phase"] = port.fail_phase.empty() ? JobPhaseName(port.phase) : port.fail_phase;
    if (!port.cause.empty()) event["cause"] = port.cause;
    if (loop_) {
      event["passes"] = port.passes;
      event["failures"] = FailedJobs(port);
      event["port_faults"] = port.port_faults;
      event["no_handset"] = port.unanswered;
      event["cancelled"] = port.cancelled_jobs;
    }
  }
  EmitJson(event, e.wall);
}

std::string FlashConsole::Line(const PortStatus& port, Clock::time_point now, std::size_t name_width,
                               int width) const {
  const bool running = port.started && !port.finished;
  const auto elapsed = port.started ? (port.finished ? port.end : now) - port.start : Clock::duration{};
  // The figure is the image's: loaders and the NVM phase show their bar only.
  const bool measured = port.measured() || (port.finished && port.succeeded);
  const std::string percent = measured ? Format("%3u%%", static_cast<unsigned>(port.percent)) : "    ";
  // The ETA keeps its column while the terminal has room; a narrow one gives
  // the blanks to the status text.
  std::string eta = width > 0 && width < 100 ? "" : std::string(10, ' ');
  // No estimate while a step is tried again: its time-outs are not the pace.
  if (running && port.measured() && port.percent > 0 && port.percent < 100 && port.retry.empty()) {
    const auto so_far = now - port.phase_start;
    eta = " ETA " + Clock2(so_far * (100 - port.percent) / port.percent);
  }
  const char* phase = port.finished && port.succeeded ? "done" : JobPhaseName(port.phase);
  const std::string rest = Format(" %s %-11s %s%s", percent.c_str(), phase, Clock2(elapsed).c_str(), eta.c_str());
  std::string status = Trimmed(port.finished ? ShownResult(port) : port.stage);
  // A step tried again says so in place of the stage, which the phase
  // column repeats anyway: on a narrow terminal the reason must not be cut.
  if (running && !port.retry.empty()) status = port.retry;
  if (loop_) status += (status.empty() ? "" : "  ") + LoopCountsText(port);

  std::size_t bar_width = kBarWidth;
  if (width > 0) {
    // Never wrap: the bar gives way first, then the name, then the status.
    const std::size_t budget = static_cast<std::size_t>(width) - 1;
    const std::size_t want = name_width + 4 + bar_width + rest.size() - eta.size() + 10 + 2 + kStatusRoom;
    std::size_t over = want > budget ? want - budget : 0;
    const std::size_t bar_cut = std::min(over, bar_width - kMinBarWidth);
    bar_width -= bar_cut;
    over -= bar_cut;
    if (over > 0 && name_width > kMinNameWidth) name_width -= std::min(over, name_width - kMinNameWidth);
  }
  const auto filled = static_cast<std::size_t>(port.percent) * bar_width / 100;
  const std::string bar = std::string(filled, '#') + std::string(bar_width - filled, '-');
  const std::string name = Ellipsized(port.name, name_width);
  std::string line = name + std::string(name_width - name.size(), ' ') + " [" + bar + "]" + rest;
  if (!status.empty()) line += "  " + status;
  line.erase(line.find_last_not_of(' ') + 1);
  if (width > 0 && line.size() >= static_cast<std::size_t>(width) && port.finished) {
    // A result is what the line is for once the job has ended: the bar and
    // the figures give way to it, then the name's start.
    const std::size_t budget = static_cast<std::size_t>(width) - 1;
    const std::string tail = " " + Clock2(elapsed) + "  " + status;
    const std::size_t room = budget > tail.size() ? budget - tail.size() : 0;
    const std::string short_name = Ellipsized(port.name, std::min(name_width, std::max<std::size_t>(room, 1)));
    line = short_name + std::string(std::min(name_width, room) > short_name.size() ? std::min(name_width, room) - short_name.size() : 0, ' ') + tail;
  }
  if (width > 0 && line.size() >= static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width) - 1);
  return line;
}

std::vector<std::size_t> FlashConsole::ShownPorts(std::size_t room) const {
  std::vector<std::size_t> order(ports_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() <= room) return order;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return LinePriority(model_[a]) < LinePriority(model_[b]);
  });
  order.resize(room);
  // Shown in slot order, so that a line moves only when another leaves.
  std::sort(order.begin(), order.end());
  return order;
}

std::string FlashConsole::Tally(std::size_t shown) const {
  std::array<unsigned, kStateCount> counts{};
  for (std::size_t i = 0; i < model_.size(); ++i) ++counts[StateIndex(model_[i])];
  std::string text = Format("%u ports:", static_cast<unsigned>(ports_.size()));
  const char* separator = " ";
  for (std::size_t state = 0; state < kStateCount; ++state) {
    if (counts[state] == 0) continue;
    const char* name =
        state < kPhaseCount ? JobPhaseName(static_cast<JobPhase>(state)) : kEndStateNames[state - kPhaseCount];
    text += Format("%s%u %s", separator, counts[state], name);
    separator = ", ";
  }
  if (loop_) {
    unsigned passes = 0, failures = 0;
    for (std::size_t i = 0; i < model_.size(); ++i) {
      passes += model_[i].passes;
      failures += FailedJobs(model_[i]);
    }
    text += Format("; pass %u fail %u", passes, failures);
  }
  return text + Format("; %u not shown", static_cast<unsigned>(ports_.size() - shown));
}

void FlashConsole::Draw() {
  const auto now = Clock::now();
  std::size_t name_width = kMinNameWidth;
  for (const PortFigures& p : ports_) name_width = std::max(name_width, p.name.size());
  if (mode_ == OutputMode::kLive) {
    const TerminalSize size = TerminalSizeOf(out_);
    const int width = size.columns > 0 ? size.columns : 80;
    const int rows = size.rows > 0 ? size.rows : kDefaultRows;
    // A frame must leave the cursor's row free: a taller one scrolls its top
    // out of reach, and every redraw would pile up below. More ports than
    // rows get a line of counts and the lines that matter most; a terminal
    // of one row gets no live lines at all (the summary still comes).
    const std::size_t room = rows > 1 ? static_cast<std::size_t>(rows - 1) : 0;
    const bool tally_line = ports_.size() > room && room > 0;
    const std::vector<std::size_t> shown = ShownPorts(tally_line ? room - 1 : std::min(room, ports_.size()));
    std::string frame;
    if (drawn_lines_ > 0) frame += Format("\x1b[%dA", drawn_lines_);
    if (tally_line) {
      std::string tally = Tally(shown.size());
      if (tally.size() >= static_cast<std::size_t>(width)) tally.resize(static_cast<std::size_t>(width) - 1);
      frame += "\x1b[2K" + tally + "\n";
    }
    for (std::size_t i : shown) frame += "\x1b[2K" + Line(Port(i), now, name_width, width) + "\n";
    const int lines = static_cast<int>(shown.size()) + (tally_line ? 1 : 0);
    // A frame shorter than the last one (the terminal shrank) clears what is
    // left of that one below it.
    if (lines < drawn_lines_) frame += "\x1b[J";
    Write(frame);
    drawn_lines_ = lines;
  } else if (mode_ == OutputMode::kPlain) {
    // One line per port whenever its phase, tens of percent or result change.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      const PortStatus p = Port(i);
      const std::string key = std::string(JobPhaseName(p.phase)) + (p.finished ? p.result : Trimmed(p.stage).substr(0, 6)) +
                              std::to_string(p.percent / 10) + p.retry;
      if (key != last_plain_[i]) {
        last_plain_[i] = key;
        Write(Line(p, now, name_width, 0) + "\n");
      }
    }
  }
}

std::vector<PortStatus> FlashConsole::Snapshot() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  std::vector<PortStatus> ports;
  for (std::size_t i = 0; i < ports_.size(); ++i) ports.push_back(Port(i));
  return ports;
}

SlotStatus FlashConsole::SlotStatusOf(std::size_t slot) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return slot < model_.size() ? model_[slot] : SlotStatus{};
}

}  // namespace torvane::cli
