/*
 * Sends formatted diagnostic text to one process-wide sink held in an atomic pointer. Trace
 * formats only while a sink is set, then writes under one mutex so that calls to the sink never
 * overlap.
 */
#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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
  // Loaded again under the lock, since SetTraceSink may have changed the sink after the unlocked
  // check.
  if (TraceSink* sink = g_sink.load()) sink->Write(text);
}

void StderrTraceSink::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace torvane
