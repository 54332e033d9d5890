/*
 * Traces prompts instead of showing them. One static instance serves every caller that was given
 * no prompt. %.*s prints the view without needing a terminating null.
 */
#include "platform/operator_prompt.h"

#include "platform/trace.h"

namespace torvane {

void TraceOperatorPrompt::ShowMessage(std::string_view text) {
  Trace("Operator message: %.*s\n", static_cast<int>(text.size()), text.data());
}

bool TraceOperatorPrompt::AskOkCancel(std::string_view text) {
  Trace("Operator question (answered Cancel): %.*s\n", static_cast<int>(text.size()), text.data());
  return false;
}

OperatorPrompt& FallbackOperatorPrompt() {
  static TraceOperatorPrompt prompt;
  return prompt;
}

}  // namespace torvane
