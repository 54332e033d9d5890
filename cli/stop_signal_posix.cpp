#include "cli/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace torvane::cli {

namespace {

// A closed terminal (SIGHUP) and a termination request end a run as Ctrl-C
// does: jobs stopped, records written, the summary printed.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The write end of the self-pipe: a signal handler can do little more than
// write a byte.
volatile std::sig_atomic_t g_wake_fd = -1;

void OnSignal(int) {
  const int saved = errno;
  const int fd = g_wake_fd;
  if (fd >= 0) {
    const char byte = 's';
    const ssize_t written = write(fd, &byte, 1);
    (void)written;  // a full pipe already holds a wake-up
  }
  errno = saved;
}

}  // namespace

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

struct StopSignalWatcher::Impl {
  std::function<void()> on_stop;
  int fds[2] = {-1, -1};
  struct sigaction previous[kSignalCount] = {};
  std::atomic<bool> quit{false};
  std::thread waiter;

  void Wait() {
    char byte = 0;
    for (;;) {
      const ssize_t n = read(fds[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || quit.load()) return;
      on_stop();
    }
  }
};

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  impl_->on_stop = std::move(on_stop);
  if (pipe(impl_->fds) != 0) return;
  for (int fd : impl_->fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A burst of signals must never block the handler.
  fcntl(impl_->fds[1], F_SETFL, fcntl(impl_->fds[1], F_GETFL) | O_NONBLOCK);
  g_wake_fd = impl_->fds[1];
  impl_->waiter = std::thread([impl = impl_.get()] { impl->Wait(); });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &impl_->previous[i]);
}

StopSignalWatcher::~StopSignalWatcher() {
  if (!impl_->waiter.joinable()) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &impl_->previous[i], nullptr);
  g_wake_fd = -1;
  impl_->quit.store(true);
  // When the pipe is full the waiter has bytes to wake on already.
  const char byte = 'q';
  while (write(impl_->fds[1], &byte, 1) < 0 && errno == EINTR) {
  }
  impl_->waiter.join();
  for (int fd : impl_->fds) close(fd);
}

}  // namespace torvane::cli
