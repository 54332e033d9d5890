/*
 * The constructor installs this sink through SetTraceSink and keeps the sink it replaced; the
 * destructor reinstalls that one, so nested instances must end in reverse order of creation.
 * Contains searches each stored text on its own, so a part split across two writes is only found
 * in Joined().
 */
#include "tests/support/recording_trace_sink.h"

namespace torvane::test {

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
  // Texts are joined with no separator added.
  for (const std::string& l : lines_) all += l;
  return all;
}

}  // namespace torvane::test
