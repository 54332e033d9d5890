#pragma once
// The per-port log file "TorvaneCOM<n>.txt" in the program directory (a
// port named by its device path has a file named after the path): one
// line per log text, each ending in CR LF, written in binary mode. Each job
// replaces the file, so it always holds exactly the last job of the port;
// every line reaches the file when it is written, and a file another job is
// still writing (in this process or another) is never emptied.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_file.h"

namespace torvane {

class PortLog {
 public:
  PortLog() = default;
  ~PortLog() { Close(); }
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;

  // "Torvane" + the port's name + ".txt", every character of the name but
  // letters, digits, '.', '-' and '_' written as '_': "COM5" gives
  // "TorvaneCOM5.txt", "/dev/serial/by-id/usb-X-if00-port0" gives
  // "Torvane_dev_serial_by-id_usb-X-if00-port0.txt". A path always holds a
  // separator, so its file never takes a COM port's name.
  static std::string FileName(std::string_view port_name);

  // Creates (or empties) the log of the port `port_name` in `dir` (ending
  // with the separator). False when the file cannot be created, or when
  // another writer holds it (then it is left as it is); error() says why.
  bool Create(const std::string& dir, std::string_view port_name);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Writes `text` without its "\n" characters, followed by CR LF. Does
  // nothing while no file is open.
  void WriteLine(std::string_view text);
  void Close();

 private:
  LogFile file_;
  std::string path_;
  std::string error_;
};

// The elapsed time of a job as the log shows it: "MM : SS", the minutes part
// and the seconds part of the span, two digits each; whole hours are left out.
std::string ElapsedTimeText(std::chrono::seconds elapsed);

}  // namespace torvane
