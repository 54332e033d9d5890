#include "tests/support/recording_console_sink.h"

namespace torvane::test {

void RecordingConsoleSink::Record(Entry entry) {
  PostHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    if (entry.message != ConsoleMessage::kLogLine) hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(entry);
}

void RecordingConsoleSink::Post(std::uint32_t slot_index, ConsoleMessage message, std::uint32_t wparam,
                                std::uint32_t lparam) {
  Record(Entry{message, wparam, lparam, std::string(), slot_index});
}

void RecordingConsoleSink::SendLogLine(std::uint32_t slot_index, std::string_view text) {
  Record(Entry{ConsoleMessage::kLogLine, 0, slot_index, std::string(text), slot_index});
}

void RecordingConsoleSink::SetPostHook(PostHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<RecordingConsoleSink::Entry> RecordingConsoleSink::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<RecordingConsoleSink::Entry> RecordingConsoleSink::posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    if (e.message != ConsoleMessage::kLogLine) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RecordingConsoleSink::log_lines(std::uint32_t slot_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (e.message == ConsoleMessage::kLogLine && e.lparam == slot_index) out.push_back(e.text);
  }
  return out;
}

std::size_t RecordingConsoleSink::Count(ConsoleMessage message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.message == message;
  return n;
}

std::size_t RecordingConsoleSink::Count(ConsoleMessage message, std::uint32_t lparam) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.message == message && e.lparam == lparam;
  return n;
}

bool RecordingConsoleSink::WaitFor(ConsoleMessage message, std::uint32_t lparam, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.message == message && e.lparam == lparam;
    return n >= count;
  });
}

}  // namespace torvane::test
