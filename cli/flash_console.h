#pragma once
// The headless station's console: takes the workers' messages, keeps one
// status per port and shows it as live lines, plain lines or JSON events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "image/result_code.h"
#include "platform/console_sink.h"

namespace torvane {
class WorkerSharedState;
}

namespace torvane::cli {

enum class OutputMode { kLive, kPlain, kJson };

struct PortStatus {
  std::string name;  // "COM5" or the device path
  std::uint32_t com_number = 0;
  std::string stage;  // the status label text
  std::uint32_t percent = 0;
  bool started = false;
  bool finished = false;
  bool succeeded = false;
  bool cancelled = false;
  ResultCode code = SUCCESS;
  std::string result;  // result display text
  std::chrono::steady_clock::time_point start{}, end{};
  std::uint32_t power_requests = 0;
};

class FlashConsole : public ConsoleSink {
 public:
  FlashConsole(OutputMode mode, bool verify, std::FILE* out);

  // Slot i reports with `com_number`.
  void AddPort(const std::string& name, std::uint32_t com_number);
  void MarkStarted(std::size_t slot);
  // With power control the console answers the NVM phase's power requests.
  void AnswerPowerRequests(WorkerSharedState* shared) { shared_ = shared; }

  void Post(ConsoleMessage message, std::uint32_t wparam, std::uint32_t lparam) override;
  void SendLogLine(std::uint32_t slot_index, std::string_view text) override;

  // Waits until every port has finished, redrawing as things change.
  void RunUntilFinished();
  // Copy of the ports' state.
  std::vector<PortStatus> Snapshot() const;
  std::uint32_t power_requests() const;

 private:
  int SlotOf(std::uint32_t com_number) const;
  void Emit(const std::string& line);
  void EmitJsonLocked(const std::string& json);
  void Finish(PortStatus& port, const std::string& result);
  void Draw();
  std::string Line(const PortStatus& port, std::chrono::steady_clock::time_point now) const;

  const OutputMode mode_;
  const bool verify_;
  std::FILE* const out_;
  WorkerSharedState* shared_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PortStatus> ports_;
  std::vector<std::string> last_plain_;  // last plain line per port, to print changes only
  std::uint32_t power_requests_ = 0;
  int drawn_lines_ = 0;
};

}  // namespace torvane::cli
