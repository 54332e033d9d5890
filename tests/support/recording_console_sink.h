#pragma once
// A ConsoleSink that keeps everything the workers report, in arrival order,
// and lets a test wait for a message without polling. An optional hook runs
// on the posting thread for each posted message, so a test can play the
// console's part (e.g. answer a power request).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console_sink.h"

namespace torvane::test {

class RecordingConsoleSink : public ConsoleSink {
 public:
  struct Entry {
    ConsoleMessage message;
    std::uint32_t wparam;
    std::uint32_t lparam;
    std::string text;  // the log line of a WM_USER+124 entry
    std::uint32_t slot_index = 0;  // the slot whose worker reported it
  };
  using PostHook = std::function<void(const Entry&)>;

  void Post(std::uint32_t slot_index, ConsoleMessage message, std::uint32_t wparam, std::uint32_t lparam) override;
  void SendLogLine(std::uint32_t slot_index, std::string_view text) override;

  void SetPostHook(PostHook hook);

  std::vector<Entry> entries() const;
  // Posted messages only, without the log lines.
  std::vector<Entry> posted() const;
  // Log line texts of one slot.
  std::vector<std::string> log_lines(std::uint32_t slot_index) const;
  // Number of entries with this message (and, when given, lParam).
  std::size_t Count(ConsoleMessage message) const;
  std::size_t Count(ConsoleMessage message, std::uint32_t lparam) const;

  // Blocks until `count` entries with `message` and `lparam` have been
  // recorded or `timeout` has passed; true when they have.
  bool WaitFor(ConsoleMessage message, std::uint32_t lparam, std::size_t count,
               std::chrono::milliseconds timeout) const;

 private:
  void Record(Entry entry);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
  PostHook hook_;
};

}  // namespace torvane::test
