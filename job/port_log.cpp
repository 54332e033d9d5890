#include "job/port_log.h"

#include <ctime>

#include "image/result_code.h"
#include "image/size_text.h"
#include "platform/text.h"

namespace torvane {

std::string PortLog::FileName(std::uint32_t com_number) {
  return Format("TorvaneCOM%u.txt", static_cast<unsigned>(com_number));
}

bool PortLog::Create(const std::string& dir, std::uint32_t com_number) {
  Close();
  path_ = dir + FileName(com_number);
  error_.clear();
  return file_.OpenExclusive(path_, &error_) == LogFile::OpenResult::kOpened;
}

void PortLog::WriteLine(std::string_view text) {
  if (!file_.is_open()) return;
  std::string line;
  line.reserve(text.size() + 2);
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
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  return Format("%02lld : %02lld", (total / 60) % 60, total % 60);
}

}  // namespace torvane
