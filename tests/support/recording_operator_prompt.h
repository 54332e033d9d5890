#pragma once
// An operator prompt that keeps every text and answers questions with a
// preset value.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/operator_prompt.h"

namespace torvane::test {

class RecordingOperatorPrompt : public OperatorPrompt {
 public:
  explicit RecordingOperatorPrompt(bool answer = false) : answer_(answer) {}
  void ShowMessage(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  bool answer_;
};

}  // namespace torvane::test
