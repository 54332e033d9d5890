/*
 * Builds the per-port log file's name, opens the file through LogFile's exclusive open, and writes
 * each text as one CR LF line in a single write. ElapsedTimeText formats a job's span for the log.
 */
#include "job/port_log.h"

#include <ctime>

#include "image/result_code.h"
#include "image/size_text.h"
#include "platform/text.h"

namespace torvane {

std::string PortLog::FileName(std::string_view port_name) {
  std::string name = "Torvane";
  for (char c : port_name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    name.push_back(kept ? c : '_');
  }
  return name + ".txt";
}

bool PortLog::Create(const std::string& dir, std::string_view port_name) {
  // Any earlier file is closed first, so calling Create again never leaves the previous handle
  // open, even when the new open fails.
  Close();
  path_ = dir + FileName(port_name);
  error_.clear();
  return file_.OpenExclusive(path_, &error_) == LogFile::OpenResult::kOpened;
}

void PortLog::WriteLine(std::string_view text) {
  if (!file_.is_open()) return;
  std::string line;
  line.reserve(text.size() + 2);
  // Embedded "\n" characters are dropped rather than replaced, so "a\nb" is written as "ab\r\n".
  for (char c : text) {
    if (c != '\n') line.push_back(c);
  }
  line += "\r\n";
  // One write per line: a line is in the file or not, never in a buffer.
  file_.Write(line.data(), line.size());
}

void PortLog::Close() {
  file_.Close();
}

std::string ElapsedTimeText(std::chrono::seconds elapsed) {
  // A negative span counts as zero. 3725 s gives "02 : 05": 3725 / 60 = 62 minutes, and 62 % 60 =
  // 2 once the hour is dropped; 3725 % 60 = 5.
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  return Format("%02lld : %02lld", (total / 60) % 60, total % 60);
}

}  // namespace torvane
