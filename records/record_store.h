#pragma once
// A database of job records: the SQLite file of a station, or the PostgreSQL
// database a line of stations shares. Both hold the same schema and take the
// same statements; only the binding and the connection differ.
//
// Threads: a store is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/job_recorder.h"

namespace torvane {

// What a list, an export or a yield summary selects; unset fields select
// everything.
struct RecordFilter {
  std::optional<std::int64_t> from_ms;  // started at or after (UTC ms)
  std::optional<std::int64_t> to_ms;    // started before
  std::optional<std::string> station;
  std::optional<std::uint32_t> slot;
  std::optional<std::string> platform;
  // "pass", "fail", a result code number or a result name ("ERR_CRC").
  std::optional<std::string> result;
  // "passed", "failed", "no handset" or "cancelled" (JobOutcomeName).
  std::optional<std::string> outcome;
  // The image file's SHA-256 (lower-case hex), and the recipe in force.
  std::optional<std::string> image_sha256;
  std::optional<std::string> recipe_name;
  std::optional<std::int64_t> recipe_version;
  std::optional<std::string> recipe_digest;
  // Newest first; 0: no limit.
  std::uint32_t limit = 0;
  // Yield only: one row per slot of each station, platform and day.
  bool yield_per_slot = false;
};

// One line of the yield summary: jobs of one station and platform on one
// UTC day, and of one slot with RecordFilter::yield_per_slot.
struct YieldRow {
  std::string station;
  std::uint32_t slot = 0;  // 0 unless per slot
  std::string platform;
  std::string day;  // YYYY-MM-DD
  std::uint64_t jobs = 0;
  // Jobs that met a handset either passed or failed; the yield is theirs.
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t no_handset = 0;
  std::uint64_t cancelled = 0;
};

// A signed line recipe published to the store: the recipe file's and its
// signature file's exact bytes, and what the listing shows of them. The
// digest (the recipe file's SHA-256) names it: one recipe is held once.
struct PublishedRecipe {
  std::string digest;
  std::string platform;
  std::string name;
  std::int64_t version = 0;
  std::string recipe;     // the recipe file's bytes
  std::string signature;  // the signature file's bytes
  std::int64_t published_ms = 0;  // UTC ms
};

// How a store is opened. A reader (a records query, the line view) opens
// read-only: it never creates a store, never brings its schema up (a store
// of an older version is read as it is) and never writes, so that it works
// on a store its user may read but not write.
enum class StoreAccess { kReadWrite, kReadOnly };

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Connects (or opens the file) and, read-write, brings the schema up to
  // the current version. False with `error` set when the store cannot be
  // used now.
  virtual bool Open(std::string& error) = 0;
  virtual void Close() = 0;
  // Adds the records in one transaction. A record whose uuid the store
  // already holds is skipped, so a batch sent again after a lost reply adds
  // nothing twice. False (nothing added) when the store failed; the
  // connection is then closed and Open must be called again.
  virtual bool Insert(const std::vector<JobRecord>& records, std::string& error) = 0;
  virtual bool Query(const RecordFilter& filter, std::vector<JobRecord>& out, std::string& error) = 0;
  virtual bool Yield(const RecordFilter& filter, std::vector<YieldRow>& out, std::string& error) = 0;
  // Adds a published recipe unless one of its digest is held already
  // (`*added` false then). False when the store failed or holds another
  // recipe of the same platform and version.
  virtual bool PublishRecipe(const PublishedRecipe& recipe, bool* added, std::string& error) {
    (void)recipe;
    (void)added;
    error = Describe() + ": this store holds no recipes";
    return false;
  }
  // The published recipes, of `platform` only when it is given, newest
  // version first within a platform. A store of a schema before recipes
  // (opened read-only, so never migrated) has none.
  virtual bool Recipes(const std::optional<std::string>& platform, std::vector<PublishedRecipe>& out,
                       std::string& error) {
    (void)platform;
    (void)out;
    error = Describe() + ": this store holds no recipes";
    return false;
  }
  // The schema version the store holds (after Open).
  virtual int SchemaVersion() const = 0;
  // For messages: where the records go, never with a password.
  virtual std::string Describe() const = 0;
};

}  // namespace torvane
