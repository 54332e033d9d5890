#include "cli/live_line.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/text.h"

namespace torvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string Clock2(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return Format("%02d:%02d", static_cast<int>(ms / 60000), static_cast<int>((ms / 1000) % 60));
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
// Status text every line makes room for before the bar and the name give
// way (the same for every line, so the columns stay aligned).
constexpr std::size_t kStatusRoom = 20;
// The size taken for a terminal that does not tell it.
constexpr int kDefaultColumns = 80;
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

std::size_t NameColumnWidth(const std::vector<PortStatus>& ports) {
  std::size_t width = kMinNameWidth;
  for (const PortStatus& p : ports) width = std::max(width, p.name.size());
  return width;
}

std::string LiveLine(const PortStatus& port, Clock::time_point now, std::size_t name_width, int width, bool loop) {
  const bool running = port.started && !port.finished;
  const auto elapsed = port.started ? (port.finished ? port.end : now) - port.start : Clock::duration{};
  // The figure is the image's, or the read-back's own while it runs: loaders
  // and the NVM phase show their bar only.
  const bool counted = port.measured() || port.reading_back();
  const bool measured = counted || (port.finished && port.succeeded);
  const std::string percent = measured ? Format("%3u%%", static_cast<unsigned>(port.percent)) : "    ";
  // The ETA keeps its column while the terminal has room; a narrow one gives
  // the blanks to the status text.
  std::string eta = width > 0 && width < 100 ? "" : std::string(10, ' ');
  // No estimate while a step is tried again: its time-outs are not the pace.
  if (running && counted && port.percent > 0 && port.percent < 100 && port.retry.empty()) {
    const auto so_far = now - port.phase_start;
    eta = " ETA " + Clock2(so_far * (100 - port.percent) / port.percent);
  }
  const char* phase = port.finished && port.succeeded ? "done" : JobPhaseName(port.phase);
  const std::string rest = Format(" %s %-11s %s%s", percent.c_str(), phase, Clock2(elapsed).c_str(), eta.c_str());
  std::string status = Trimmed(port.finished ? ShownResult(port) : port.stage);
  // A step tried again says so in place of the stage, which the phase
  // column repeats anyway: on a narrow terminal the reason must not be cut.
  if (running && !port.retry.empty()) status = port.retry;
  if (loop) status += (status.empty() ? "" : "  ") + LoopCountsText(port);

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
    const std::size_t name_room = std::min(name_width, room);
    line = short_name + std::string(name_room > short_name.size() ? name_room - short_name.size() : 0, ' ') + tail;
  }
  if (width > 0 && line.size() >= static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width) - 1);
  return line;
}

std::vector<std::size_t> ShownPorts(const std::vector<PortStatus>& ports, std::size_t room) {
  std::vector<std::size_t> order(ports.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() <= room) return order;
  std::stable_sort(order.begin(), order.end(), [&ports](std::size_t a, std::size_t b) {
    return LinePriority(ports[a]) < LinePriority(ports[b]);
  });
  order.resize(room);
  // Shown in slot order, so that a line moves only when another leaves.
  std::sort(order.begin(), order.end());
  return order;
}

std::string TallyLine(const std::vector<PortStatus>& ports, std::size_t shown, bool loop) {
  std::array<unsigned, kStateCount> counts{};
  for (const PortStatus& p : ports) ++counts[StateIndex(p)];
  std::string text = Format("%u ports:", static_cast<unsigned>(ports.size()));
  const char* separator = " ";
  for (std::size_t state = 0; state < kStateCount; ++state) {
    if (counts[state] == 0) continue;
    const char* name =
        state < kPhaseCount ? JobPhaseName(static_cast<JobPhase>(state)) : kEndStateNames[state - kPhaseCount];
    text += Format("%s%u %s", separator, counts[state], name);
    separator = ", ";
  }
  if (loop) {
    unsigned passes = 0, failures = 0;
    for (const PortStatus& p : ports) {
      passes += p.passes;
      failures += FailedJobs(p);
    }
    text += Format("; pass %u fail %u", passes, failures);
  }
  return text + Format("; %u not shown", static_cast<unsigned>(ports.size() - shown));
}

LiveFrame DrawLiveFrame(const std::vector<PortStatus>& ports, Clock::time_point now, TerminalSize size,
                        int drawn_lines, bool loop) {
  const int width = size.columns > 0 ? size.columns : kDefaultColumns;
  const int rows = size.rows > 0 ? size.rows : kDefaultRows;
  // A frame must leave the cursor's row free: a taller one scrolls its top
  // out of reach, and every redraw would pile up below. More ports than
  // rows get a line of counts and the lines that matter most; a terminal
  // of one row gets no live lines at all (the summary still comes).
  const std::size_t room = rows > 1 ? static_cast<std::size_t>(rows - 1) : 0;
  const bool tally_line = ports.size() > room && room > 0;
  const std::vector<std::size_t> shown = ShownPorts(ports, tally_line ? room - 1 : std::min(room, ports.size()));
  const std::size_t name_width = NameColumnWidth(ports);
  LiveFrame frame;
  if (drawn_lines > 0) frame.text += Format("\x1b[%dA", drawn_lines);
  if (tally_line) {
    std::string tally = TallyLine(ports, shown.size(), loop);
    if (tally.size() >= static_cast<std::size_t>(width)) tally.resize(static_cast<std::size_t>(width) - 1);
    frame.text += "\x1b[2K" + tally + "\n";
  }
  for (std::size_t i : shown) frame.text += "\x1b[2K" + LiveLine(ports[i], now, name_width, width, loop) + "\n";
  frame.lines = static_cast<int>(shown.size()) + (tally_line ? 1 : 0);
  // A frame shorter than the last one (the terminal shrank) clears what is
  // left of that one below it.
  if (frame.lines < drawn_lines) frame.text += "\x1b[J";
  return frame;
}

std::string PlainLineKey(const PortStatus& port) {
  return std::string(JobPhaseName(port.phase)) + (port.finished ? port.result : Trimmed(port.stage).substr(0, 6)) +
         std::to_string(port.percent / 10) + port.retry;
}

}  // namespace torvane::cli
