#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/text.h"

namespace torvane {

namespace {
std::atomic<TraceSink*> g_sink{nullptr};
std::mutex g_write_mutex;
}  // namespace

TraceSink* SetTraceSink(TraceSink* sink) { return g_sink.exchange(sink); }

bool TraceEnabled() { return g_sink.load(std::memory_order_relaxed) != nullptr; }

void Trace(const char* fmt, ...) {
  if (!TraceEnabled()) return;
  std::va_list args;
  va_start(args, fmt);
  const std::string text = FormatV(fmt, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_write_mutex);
  if (TraceSink* sink = g_sink.load()) sink->Write(text);
}

void StderrTraceSink::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

RecordingTraceSink::RecordingTraceSink() : previous_(SetTraceSink(this)) {}

RecordingTraceSink::~RecordingTraceSink() { SetTraceSink(previous_); }

void RecordingTraceSink::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(text);
}

std::vector<std::string> RecordingTraceSink::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool RecordingTraceSink::Contains(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& l : lines_) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string RecordingTraceSink::Joined() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string& l : lines_) all += l;
  return all;
}

}  // namespace torvane
