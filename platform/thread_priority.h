#pragma once
// The download workers ask for a raised priority so that a busy console does
// not delay their serial traffic. Where the platform (or the user's rights)
// refuses, they run at normal priority.

namespace torvane {

// Raises the calling thread's priority as far as the workers want it.
// Returns false, changing nothing, when the platform refuses.
bool RaiseCurrentThreadPriority();

}  // namespace torvane
