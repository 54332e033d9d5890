/*
 * Both prompt kinds append their text under one mutex, so texts() lists messages and questions in
 * the order they came; AskOkCancel returns the answer fixed at construction every time.
 */
#include "tests/support/recording_operator_prompt.h"

namespace torvane::test {

void RecordingOperatorPrompt::ShowMessage(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.emplace_back(text);
}

bool RecordingOperatorPrompt::AskOkCancel(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.emplace_back(text);
  return answer_;
}

std::vector<std::string> RecordingOperatorPrompt::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

}  // namespace torvane::test
