#include "platform/operator_prompt.h"

#include <string>

#include "platform/trace.h"

namespace torvane {

void TraceOperatorPrompt::ShowMessage(std::string_view text) {
  Trace("Operator message: %.*s\n", static_cast<int>(text.size()), text.data());
}

bool TraceOperatorPrompt::AskOkCancel(std::string_view text) {
  Trace("Operator question (answered Cancel): %.*s\n", static_cast<int>(text.size()), text.data());
  return false;
}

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

OperatorPrompt& FallbackOperatorPrompt() {
  static TraceOperatorPrompt prompt;
  return prompt;
}

}  // namespace torvane
