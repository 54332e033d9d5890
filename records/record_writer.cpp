/*
 * Buffers job records from worker threads and moves them, on one writer thread, first into the
 * local SQLite spool and then into the store. Submit appends to queue_ under mutex_ and wakes Run;
 * Run takes the whole queue, spools it and calls Deliver, which copies the oldest spooled records
 * into the store batch by batch and deletes them from the spool only after the store took them.
 * mutex_ guards the queue and the counters read by callers, while held_, spool_open_,
 * store_failed_ and next_attempt_ belong to the writer thread alone. Stop ends Run with one final
 * delivery attempt.
 */
#include "records/record_writer.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

#include "platform/trace.h"

namespace torvane {

// uuid_unparse_lower writes 36 characters and a terminating NUL, hence the 37-byte buffer.
std::string NewRecordUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

RecordWriter::RecordWriter(std::unique_ptr<RecordStore> store, std::string spool_path, RecordWriterOptions options)
    : store_(std::move(store)), spool_(std::move(spool_path)), options_(options) {}

RecordWriter::~RecordWriter() { Stop(); }

void RecordWriter::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  // A station that never ran a job leaves no spool file behind.
  std::string error;
  std::error_code ignored;
  spool_open_ = std::filesystem::exists(spool_.path(), ignored);
  // spooled is 0 when there is no spool file, its row count when it opens, and -1 when it cannot
  // be opened or counted; e.g. 3 records left by an earlier run add 3 to pending_.
  const long long spooled = !spool_open_ ? 0 : spool_.Open(error) ? spool_.Count() : -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    if (spooled > 0) pending_ += static_cast<std::uint64_t>(spooled);
    if (spooled < 0) last_error_ = error;
  }
  if (spooled < 0) Trace("Records: spool %s: %s\n", spool_.path().c_str(), error.c_str());
  // The thread starts even when the spool could not be read; Run then offers records to the store
  // directly whenever the spool refuses them.
  thread_ = std::thread([this] { Run(); });
}

void RecordWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // notify_all ends Run's wait at once, even a wait for the next retry time.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RecordWriter::Submit(JobRecord record) {
  if (record.uuid.empty()) record.uuid = NewRecordUuid();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full queue drops the record rather than block the worker; it is counted in dropped_ and
    // never in pending_.
    if (queue_.size() >= options_.queue_capacity) {
      ++dropped_;
      Trace("Records: queue full, record %s of COM%u dropped\n", record.uuid.c_str(),
            static_cast<unsigned>(record.com_number));
      return;
    }
    queue_.push_back(std::move(record));
    ++pending_;
  }
  wake_.notify_one();
}

void RecordWriter::RetryNow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Run clears store_failed_ when it sees this flag, which lets Deliver run before
    // next_attempt_.
    retry_now_ = true;
  }
  wake_.notify_one();
}

bool RecordWriter::WaitDelivered(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True as soon as pending_ reaches 0, false if the timeout passes first; Deliver notifies
  // delivered_changed_ after each batch.
  return delivered_changed_.wait_for(lock, timeout, [&] { return pending_ == 0; });
}

std::uint64_t RecordWriter::delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

std::uint64_t RecordWriter::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

std::uint64_t RecordWriter::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

std::uint64_t RecordWriter::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

std::string RecordWriter::last_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void RecordWriter::Run() {
  for (;;) {
    std::vector<JobRecord> taken;
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // While the store is failing the wait also ends at next_attempt_, so the spool is retried
      // even when no new record arrives.
      auto ready = [&] { return stop_ || retry_now_ || !queue_.empty(); };
      if (store_failed_) {
        wake_.wait_until(lock, next_attempt_, ready);
      } else {
        wake_.wait(lock, ready);
      }
      // The whole queue is taken at once so spooling and the store run outside mutex_ and Submit
      // never waits on disk or network.
      taken.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      stopping = stop_;
      if (retry_now_) {
        retry_now_ = false;
        store_failed_ = false;
      }
    }
    // held_ keeps records the spool refused on earlier rounds, so they are offered again together
    // with the new ones.
    held_.insert(held_.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    if (!held_.empty() && !Spool(held_) && store_) {
      // Without a spool the store is the only place left for them.
      std::string error;
      if (store_->Insert(held_, error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        delivered_ += held_.size();
        // min keeps pending_ from wrapping past zero when more records are delivered than were
        // counted.
        pending_ -= std::min<std::uint64_t>(pending_, held_.size());
        held_.clear();
      }
    }
    // While the store is failing, a round before next_attempt_ only spools; stopping forces one
    // last Deliver regardless.
    if (!store_failed_ || std::chrono::steady_clock::now() >= next_attempt_ || stopping) Deliver();
    if (stopping) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whatever is still in held_ reached neither the spool nor the store.
    lost_ = held_.size();
  }
  spool_.Close();
  if (store_) store_->Close();
}

bool RecordWriter::Spool(std::vector<JobRecord>& records) {
  std::string error;
  // On success the records leave held_, and spool_open_ tells Deliver that a spool file now
  // exists.
  if (spool_.Insert(records, error)) {
    spool_open_ = true;
    records.clear();
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  last_error_ = "spool " + spool_.path() + ": " + error;
  Trace("Records: %s\n", last_error_.c_str());
  return false;
}

void RecordWriter::Deliver() {
  // Without a store there is nowhere to send, and without a spool file there is nothing to read.
  if (!store_ || !spool_open_) return;
  for (;;) {
    std::vector<JobRecord> batch;
    std::string error;
    // Oldest returns records in the order they were spooled, so the store receives them in that
    // order; a failed read or an empty batch ends the round.
    if (!spool_.Oldest(options_.batch_size, batch, error)) break;
    if (batch.empty()) break;
    if (!store_->Insert(batch, error)) {
      const bool first = !store_failed_;
      store_failed_ = true;
      // Run waits until this time unless RetryNow, Submit or Stop wakes it, and a round woken
      // earlier only spools.
      next_attempt_ = std::chrono::steady_clock::now() + options_.retry_interval;
      std::lock_guard<std::mutex> lock(mutex_);
      last_error_ = error;
      // Once per outage, not once per retry.
      if (first) Trace("Records: %s unavailable, keeping records in the spool: %s\n", store_->Describe().c_str(), error.c_str());
      return;
    }
    if (store_failed_) Trace("Records: %s is back, sending the spool\n", store_->Describe().c_str());
    store_failed_ = false;
    // The store has them; if the spool cannot forget them now they go again
    // later and the store skips them by uuid.
    const bool removed = spool_.Remove(batch, error);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (removed) {
        delivered_ += batch.size();
        pending_ -= std::min<std::uint64_t>(pending_, batch.size());
        last_error_.clear();
      } else {
        last_error_ = "spool " + spool_.path() + ": " + error;
      }
    }
    delivered_changed_.notify_all();
    // The same batch would be read again at once, so the round ends here and the next one sends it
    // again.
    if (!removed) return;
  }
}

}  // namespace torvane
