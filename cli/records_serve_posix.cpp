/*
 * Serves a record store's line view over HTTP until Ctrl-C. The listen address is parsed and the
 * store opened first. A LineViewServer then starts with a reader that builds the line summary at
 * the current wall-clock time whenever the server asks. The main thread blocks until the
 * stop-signal watcher sets the flag, then stops the server and returns 0.
 */
#include "cli/records_serve.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "cli/cli_args.h"
#include "cli/stop_signal.h"
#include "image/result_code.h"
#include "monitor/line_view_server.h"
#include "records/line_summary.h"

namespace torvane::cli {

int ServeLineView(std::unique_ptr<RecordStore> store, const std::string& listen, bool file_store) {
  ListenAddress address;
  if (std::string why = ParseListenAddress(listen, address); !why.empty()) {
    return BadInvocation("records", "bad --listen " + why);
  }
  // A failed open ends the run only for a file store; any other store is served anyway, and its
  // page reports the failure until it answers.
  if (std::string error; !store->Open(error) && file_store) {
    std::fprintf(stderr, "torvane-cli records: %s\n", error.c_str());
    return static_cast<int>(ERR_FILEIO);
  }
  const std::string described = store->Describe();
  // Used by the server's reader thread only.
  std::shared_ptr<RecordStore> records(std::move(store));
  LineViewServer server(
      [records](LineSummary& out, std::string& error) {
        using namespace std::chrono;
        const std::int64_t now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return ReadLineSummary(*records, now_ms, out, error);
      },
      described);
  if (std::string why = server.Start(address); !why.empty()) {
    std::fprintf(stderr, "torvane-cli records: %s\n", why.c_str());
    return static_cast<int>(ERR_BAD_PARAMS);
  }
  // The port the server reports after Start replaces the parsed one, and that port is what is
  // printed.
  address.port = server.port();
  std::printf("torvane-cli records: the line view of %s on http://%s/ (Ctrl-C ends it)\n", described.c_str(),
              ShownListenAddress(address).c_str());
  // Anyone the network lets in can read the line's figures.
  if (ReachOf(address) != ListenReach::kLoopback) {
    std::printf("torvane-cli records: %s\n", ListeningText(address).c_str());
  }
  // Flushed so the address reaches a pipe or log before the wait below, which lasts until the
  // operator stops it.
  std::fflush(stdout);

  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  // The callback runs on the watcher's thread; stop is set under the mutex so the wait below
  // cannot miss the change.
  StopSignalWatcher watcher([&] {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return stop; });
  lock.unlock();
  server.Stop();
  return 0;
}

}  // namespace torvane::cli
