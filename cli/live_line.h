#pragma once
// The headless station's port lines, as pure functions of the ports' state:
// one line per port (the live frame's and the plain output's), the frame a
// terminal shows over its last one, and the counts line of a terminal too
// short for every port.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/port_status.h"
#include "cli/terminal_width.h"

namespace torvane::cli {

// The name column never narrows below this.
inline constexpr std::size_t kMinNameWidth = 8;

// The name column every line of `ports` shares: the longest name, at least
// kMinNameWidth.
std::size_t NameColumnWidth(const std::vector<PortStatus>& ports);

// `port`'s line at `now`: name, bar, percent, phase, clock, estimate, then
// the stage or result (and a loop's counts with `loop`). `width`: the
// terminal's columns; the line is fitted to stay shorter than that (0:
// unknown, nothing is fitted). `name_width`: the name column.
std::string LiveLine(const PortStatus& port, std::chrono::steady_clock::time_point now, std::size_t name_width,
                     int width, bool loop);

// The ports whose lines fit `room` rows, in slot order: all of them when
// they fit, else failures first, then the ports at work, cancelled jobs,
// ports not yet started and successes.
std::vector<std::size_t> ShownPorts(const std::vector<PortStatus>& ports, std::size_t room);

// The counts line above the lines of a terminal too short for them all:
// "32 ports: 19 programming, 12 done, 1 failed; 3 not shown", with a loop's
// pass and fail counts before the last part; `shown` lines are drawn.
std::string TallyLine(const std::vector<PortStatus>& ports, std::size_t shown, bool loop);

// A live frame and the rows it takes.
struct LiveFrame {
  std::string text;
  int lines = 0;
};

// The frame that replaces the last one (`drawn_lines` rows above the
// cursor) on a terminal of `size` (a side of 0: 80 columns, 24 rows). It
// leaves the cursor's row free: more ports than rows get a counts line and
// the lines that matter most; one row gets no lines at all.
LiveFrame DrawLiveFrame(const std::vector<PortStatus>& ports, std::chrono::steady_clock::time_point now,
                        TerminalSize size, int drawn_lines, bool loop);

// The plain output writes a port's line again only when this changes: its
// phase, stage or result, tens of percent and retry.
std::string PlainLineKey(const PortStatus& port);

}  // namespace torvane::cli
