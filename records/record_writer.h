#pragma once
// The station's JobRecorder: workers hand it records without waiting; its
// writer thread keeps each one in a local spool file first and then moves
// the spool into the store, so a store that is down or slow costs the jobs
// nothing and loses nothing. Once the store is back the spool drains in the
// order the records came; a batch that reached the store but was not yet
// taken off the spool is sent again and skipped there by its uuid.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/job_recorder.h"
#include "records/record_store.h"
#include "records/sqlite_store.h"

namespace torvane {

struct RecordWriterOptions {
  // Records waiting for the writer thread; beyond this Submit drops and
  // counts (a writer that far behind has a disk that no longer writes).
  std::size_t queue_capacity = 4096;
  // Records moved from the spool into the store in one transaction.
  std::size_t batch_size = 256;
  // How long a store that failed is left alone before the next attempt.
  std::chrono::milliseconds retry_interval{5000};
};

class RecordWriter : public JobRecorder {
 public:
  // `store` may be null: the records then stay in the spool.
  RecordWriter(std::unique_ptr<RecordStore> store, std::string spool_path, RecordWriterOptions options = {});
  // Stop().
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Starts the writer thread; records in the spool from an earlier run are
  // sent first.
  void Start();
  // Spools what is queued, makes one last attempt at the store and joins the
  // thread. What the store did not take stays in the spool for the next run.
  void Stop();

  void Submit(JobRecord record) override;

  // True when every record submitted so far, and every one found in the
  // spool at Start, is in the store.
  bool WaitDelivered(std::chrono::milliseconds timeout);
  // Asks the writer to try the store now instead of at its next retry.
  void RetryNow();

  std::uint64_t delivered() const;
  std::uint64_t dropped() const;
  // Records submitted or found in the spool that the store does not have yet.
  std::uint64_t pending() const;
  // The last store or spool failure ("" after a success), without passwords.
  std::string last_error() const;
  // After Stop: records that neither the store nor the spool took (lost
  // with the process); the rest of pending() waits in the spool.
  std::uint64_t lost() const;
  const std::string& spool_path() const { return spool_.path(); }

 private:
  void Run();
  // Moves `records` into the spool; false leaves them in held_.
  bool Spool(std::vector<JobRecord>& records);
  // Moves the spool into the store until it is empty or the store fails.
  void Deliver();

  std::unique_ptr<RecordStore> store_;
  SqliteStore spool_;
  RecordWriterOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable delivered_changed_;
  std::deque<JobRecord> queue_;
  bool stop_ = false;
  bool retry_now_ = false;
  std::uint64_t pending_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t lost_ = 0;
  std::string last_error_;

  // Writer thread only.
  std::vector<JobRecord> held_;
  bool spool_open_ = false;  // the spool file exists
  bool store_failed_ = false;
  std::chrono::steady_clock::time_point next_attempt_{};

  std::thread thread_;
};

// A random version-4 UUID in its text form.
std::string NewRecordUuid();

}  // namespace torvane
