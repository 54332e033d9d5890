/*
 * Turns the --records text into a store target, builds the matching store, picks a writable place
 * for the spool and starts a RecordWriter on both, and masks passwords in connection strings for
 * messages. ParseRecordsTarget decides the kind, MakeRecordStore builds the store, and
 * StartRecordWriter chains them with ChooseSpoolDir and UserStateDir, refusing to start when the
 * SQLite file's directory or every spool place cannot be written.
 */
#include "records/records_url.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "records/pg_store.h"
#include "records/record_writer.h"
#include "records/sqlite_store.h"

namespace torvane {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsUrl(const std::string& s) { return StartsWith(s, "postgresql://") || StartsWith(s, "postgres://"); }

// key=value words as libpq reads them: "host=... dbname=...".
bool IsKeyValueConninfo(const std::string& s) {
  // A key counts at the start or after a space, e.g. "dbname=rec host=db1" matches through "
  // host=".
  for (const char* key : {"host=", "dbname=", "user=", "port=", "service=", "hostaddr="}) {
    if (StartsWith(s, key) || s.find(std::string(" ") + key) != std::string::npos) return true;
  }
  return false;
}

// Replaces the value after each "password=" (quoted or not) up to its end.
std::string MaskPasswordWords(std::string text) {
  static const std::string key = "password=";
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    const std::size_t start = at + key.size();
    std::size_t end = start;
    // A quoted value runs to its closing quote, skipping the character after each backslash, and
    // the quote is masked with it: password='a\'b' host=x becomes password=*** host=x.
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\') ++end;
      }
      if (end < text.size()) ++end;
    } else {
      while (end < text.size() && text[end] != ' ' && text[end] != '&') ++end;
    }
    // An unquoted value ends at a space or at '&', so in a URL query such as
    // ?password=x&sslmode=require the next parameter is kept.
    text.replace(start, end - start, "***");
    // Searching resumes after the inserted ***, so it is never scanned again.
    at = start + 3;
  }
  return text;
}

}  // namespace

RecordsTarget ParseRecordsTarget(const std::string& text, const std::string& program_dir) {
  // program_dir ends with the separator, so the default file name is appended directly.
  if (text.empty()) return {RecordsKind::kSqlite, program_dir + kRecordsFileName};
  if (text == "none") return {RecordsKind::kNone, {}};
  if (IsUrl(text) || IsKeyValueConninfo(text)) return {RecordsKind::kPostgres, text};
  // "sqlite:" is 7 characters: "sqlite:/data/r.db" names /data/r.db, while any other text is a
  // path as given.
  if (StartsWith(text, "sqlite:")) return {RecordsKind::kSqlite, text.substr(7)};
  return {RecordsKind::kSqlite, text};
}

std::unique_ptr<RecordStore> MakeRecordStore(const RecordsTarget& target, StoreAccess access) {
  switch (target.kind) {
    case RecordsKind::kNone: return nullptr;
    case RecordsKind::kSqlite: return std::make_unique<SqliteStore>(target.location, access);
    case RecordsKind::kPostgres: return std::make_unique<PgStore>(target.location, access);
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

std::string ChooseSpoolDir(const std::string& program_dir, const std::string& state_dir,
                           const std::function<bool(const std::string&)>& writable) {
  // The program directory wins whenever it is writable, so the state directory is only tried, and
  // with StartRecordWriter's check created, as the fallback.
  if (writable(program_dir)) return program_dir;
  if (!state_dir.empty() && writable(state_dir)) return state_dir;
  return {};
}

std::string UserStateDir() {
  std::string base;
  // Only an absolute XDG_STATE_HOME counts; a relative or empty one falls back to HOME.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  // The trailing slash lets callers append a file name, as they do to program_dir.
  return (std::filesystem::path(base) / "torvane").string() + "/";
}

namespace {

// Whether new files can be made in `dir` (a read-only mount, a directory
// without write access, or one that does not exist cannot).
bool DirectoryWritable(const std::string& dir) {
  // An empty directory means the current one.
  const std::string path = dir.empty() ? "." : dir;
  return ::access(path.c_str(), W_OK) == 0;
}

std::string DirectoryOf(const std::string& file) {
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  // A bare file name such as r.db has no parent, so its directory is the current one.
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::unique_ptr<RecordWriter> StartRecordWriter(const std::string& text, const std::string& program_dir,
                                                std::string* error) {
  const RecordsTarget target = ParseRecordsTarget(text, program_dir);
  if (target.kind == RecordsKind::kNone) return nullptr;
  // SQLite must make the file and its write-ahead log in that directory, so the directory is what
  // is checked; a PostgreSQL target is not checked here.
  if (target.kind == RecordsKind::kSqlite && !DirectoryWritable(DirectoryOf(target.location))) {
    if (error) {
      *error = "the records file " + target.location + " cannot be written (" + DirectoryOf(target.location) +
               " is not writable); give --records a writable file, or --records none";
    }
    return nullptr;
  }
  // The state directory is made only when the spool is to go there.
  const auto writable = [&program_dir](const std::string& dir) {
    // The program directory is only tested, never created.
    if (dir != program_dir) {
      std::error_code ignored;
      std::filesystem::create_directories(dir, ignored);
    }
    return DirectoryWritable(dir);
  };
  const std::string spool_dir = ChooseSpoolDir(program_dir, UserStateDir(), writable);
  if (spool_dir.empty()) {
    if (error) {
      *error = "no writable place for the records spool (" + program_dir +
               " and the user's state directory are not writable)";
    }
    return nullptr;
  }
  // The store is built read-write and handed over without being opened here; the spool name is
  // appended to a directory that ends with a slash.
  auto writer = std::make_unique<RecordWriter>(MakeRecordStore(target), spool_dir + kRecordsSpoolFileName);
  writer->Start();
  return writer;
}

std::string MaskConnectionPassword(const std::string& conninfo) {
  std::string text = conninfo;
  if (IsUrl(text)) {
    // Adding 3 steps past "://" to the start of the user part.
    const std::size_t scheme = text.find("://") + 3;
    // The user part ends at the last "@" before the path: a password may hold "@" only escaped.
    const std::size_t path = text.find_first_of("/?", scheme);
    // Searching back from the first / or ? finds the authority's last @, so an @ in the path or
    // query is not taken as the end of the user part.
    const std::size_t at = text.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= scheme) {
      const std::size_t colon = text.find(':', scheme);
      if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // Key=value words and query parameters are masked for every input, URL or not.
  return MaskPasswordWords(text);
}

}  // namespace torvane
