#include "cli/stop_signal.h"

#include <windows.h>

#include <mutex>

namespace torvane::cli {

// Windows has no SIGPIPE: a write to a closed pipe fails on its own.
void IgnoreBrokenPipe() {}

namespace {

// The console runs its control handlers on a thread of its own, which is
// where the callback runs; the handler holds this lock while it does, so the
// watcher's end waits for a running call.
std::mutex g_lock;
StopSignalWatcher::Impl* g_watcher = nullptr;

}  // namespace

struct StopSignalWatcher::Impl {
  std::function<void()> on_stop;
};

namespace {

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_watcher == nullptr) return FALSE;
  g_watcher->on_stop();
  return TRUE;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  impl_->on_stop = std::move(on_stop);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_watcher = impl_.get();
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignalWatcher::~StopSignalWatcher() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard<std::mutex> lock(g_lock);
  g_watcher = nullptr;
}

}  // namespace torvane::cli
