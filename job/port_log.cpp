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

std::vector<std::string> PortLogHeaderLines(const PortLogHeader& header, std::chrono::system_clock::time_point started,
                                            std::uint32_t baud) {
  const std::time_t t = std::chrono::system_clock::to_time_t(started);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char when[64] = {};
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  const std::uint64_t bytes = header.image_bytes;
  return {
      Format("Log started %s by %s", when, header.program.c_str()),
      Format("Target: platform %s, model %s", header.platform.c_str(), header.model.c_str()),
      Format("Image: %s, %s, CRC 0x%08X", header.image.c_str(),
             SizeText(static_cast<std::uint32_t>(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes)).c_str(),
             static_cast<unsigned>(header.image_crc)),
      Format("Job: %s at %u baud", header.mode.c_str(), static_cast<unsigned>(baud)),
  };
}

std::string PortLogResultLine(std::uint32_t code) {
  return Format("Result: %u %s", static_cast<unsigned>(code), ResultCodeSymbol(code).c_str());
}

std::string ElapsedTimeText(std::chrono::seconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  return Format("%02lld : %02lld", (total / 60) % 60, total % 60);
}

}  // namespace torvane
