#include "job/port_log.h"

#include "platform/text.h"

namespace torvane {

std::string PortLog::FileName(std::uint32_t com_number) {
  return Format("TorvaneCOM%u.txt", static_cast<unsigned>(com_number));
}

bool PortLog::Create(const std::string& dir, std::uint32_t com_number) {
  Close();
  path_ = dir + FileName(com_number);
  // Binary: the CR LF line ends are written as they are on every platform.
  file_ = std::fopen(path_.c_str(), "wb");
  return file_ != nullptr;
}

void PortLog::WriteLine(std::string_view text) {
  if (!file_) return;
  std::string line;
  line.reserve(text.size() + 2);
  for (char c : text) {
    if (c != '\n') line.push_back(c);
  }
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), file_);
}

void PortLog::Close() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

std::string ElapsedTimeText(std::chrono::seconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  return Format("%02lld : %02lld", (total / 60) % 60, total % 60);
}

}  // namespace torvane
