#pragma once
// A trace sink that keeps every trace text; it installs itself for its
// lifetime and puts the previous sink back when it goes.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace.h"

namespace torvane::test {

class RecordingTraceSink : public TraceSink {
 public:
  RecordingTraceSink();
  ~RecordingTraceSink() override;
  RecordingTraceSink(const RecordingTraceSink&) = delete;
  RecordingTraceSink& operator=(const RecordingTraceSink&) = delete;

  void Write(std::string_view text) override;
  std::vector<std::string> lines() const;
  // True when some recorded text contains `part`.
  bool Contains(std::string_view part) const;
  std::string Joined() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  TraceSink* previous_;
};

}  // namespace torvane::test
