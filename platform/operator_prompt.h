#pragma once
// Message boxes and questions for the operator. The core raises them through
// this interface from any thread (a worker included); each front end shows
// them its own way, and a front end without an operator answers at once.

#include <string_view>

namespace torvane {

class OperatorPrompt {
 public:
  virtual ~OperatorPrompt() = default;
  // A modal message with an OK button: returns once the operator has
  // acknowledged it.
  virtual void ShowMessage(std::string_view text) = 0;
  // A modal question with OK and Cancel: true for OK.
  virtual bool AskOkCancel(std::string_view text) = 0;
};

// Writes each message to the trace output and answers every question with
// Cancel: for callers that have no operator and were given no prompt.
class TraceOperatorPrompt : public OperatorPrompt {
 public:
  void ShowMessage(std::string_view text) override;
  bool AskOkCancel(std::string_view text) override;
};

// The prompt to use when a caller was given none.
OperatorPrompt& FallbackOperatorPrompt();

}  // namespace torvane
