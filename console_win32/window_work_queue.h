#pragma once
// Work for the window's thread from any thread (ConsoleHost::Post). The work
// waits in this queue, not in the thread's message queue: a window message
// only wakes the window for the oldest one, so a burst of reports never
// fills the system's queue (which would drop them and leave a worker
// waiting for a log line forever). Each run first asks for the next wake,
// so work also runs inside a modal loop that earlier work opened (a message
// box), as the posted messages would.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace torvane::console::win32 {

class WindowWorkQueue {
 public:
  // `wake` asks the window's thread to call RunNext once (a posted message)
  // and says whether it could. It is called with the queue's lock held, so
  // it must not block.
  explicit WindowWorkQueue(std::function<bool()> wake);
  // Drops what is left without running it.
  ~WindowWorkQueue();
  WindowWorkQueue(const WindowWorkQueue&) = delete;
  WindowWorkQueue& operator=(const WindowWorkQueue&) = delete;

  // From any thread. False, with `work` destroyed unrun, once closed.
  bool Post(std::function<void()> work);

  // On the window's thread, for each wake: runs the oldest work, if any.
  void RunNext();

  // On the window's thread, as the window goes: destroys the waiting work
  // without running it; work posted later is dropped the same way.
  void Close();

  std::size_t pending() const;

 private:
  std::function<bool()> wake_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool wake_pending_ = false;  // a wake is on its way to RunNext
  bool closed_ = false;
};

}  // namespace torvane::console::win32
