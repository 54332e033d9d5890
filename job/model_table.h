#pragma once
// The handset model table: a platform name carries model codes; the first
// row with a fragment found in the name decides the reserved regions and the
// model family, and "USB" in the name marks a USB handset. The codes are the
// handset maker's product data, so the rows live in a file of the program
// directory (see its header for the format) rather than in the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/mem_region.h"
#include "image/model_family.h"
#include "loader/download_settings.h"

namespace torvane {

inline constexpr char kModelTableFileName[] = "handsetModels.def";

// Bounds on what the file may hold; more is refused with the row named.
inline constexpr std::size_t kMaxModelRows = 64;
inline constexpr std::size_t kMaxRowFragments = 10;
inline constexpr std::size_t kMaxRowRegions = 4;
inline constexpr std::size_t kMaxRowRefinements = 4;
inline constexpr std::size_t kMaxLongPingNames = 10;
inline constexpr std::size_t kMaxModelNameLength = 64;
inline constexpr std::size_t kMaxModelTableValueLength = 1024;
inline constexpr std::uintmax_t kMaxModelTableBytes = 64 * 1024;

// The ends an "F" region takes: the console's mode decides at selection.
inline constexpr std::uint32_t kFactoryModeEnd = 0x9FFF;
inline constexpr std::uint32_t kServiceModeEnd = 0xDFFF;

// A reserved region as the table states it.
struct ModelRegion {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // inclusive; not used when mode_end is set
  bool mode_end = false;  // "F"

  friend bool operator==(const ModelRegion&, const ModelRegion&) = default;
};

// The regions with their "F" ends made concrete for the mode.
std::vector<MemRegion> ResolveRegions(const std::vector<ModelRegion>& regions, bool service_mode);

// Other regions for the names that carry `suffix` right after the row's
// first fragment.
struct ModelRefinement {
  std::string suffix;
  std::vector<ModelRegion> reserved;
};

struct ModelRow {
  std::vector<std::string> fragments;  // case-sensitive substrings of the name; empty: matches nothing
  ModelFamily family = 0;
  std::vector<ModelRegion> reserved;
  std::vector<ModelRefinement> refinements;  // tried in order
};

// What a name selected in the table, for telling the operator: a row's
// number as the file numbers it (from 1) and the row's fragment found in the
// name, or row 0 when no fragment was found and the fallback was taken.
struct ModelMatch {
  std::size_t row = 0;
  std::string fragment;
  std::string refinement;  // the suffix of the refinement whose regions were taken; empty: the row's own
  ModelFamily family = 0;

  bool fallback() const { return row == 0; }
  friend bool operator==(const ModelMatch&, const ModelMatch&) = default;
};

class HandsetModelTable {
 public:
  // Reads kModelTableFileName from `program_dir` (which ends with the
  // separator, or is empty for the working directory). On failure returns
  // nothing and, when `error` is given, sets it to one line naming the file
  // and the section and key at fault.
  static std::optional<HandsetModelTable> Load(const std::string& program_dir, std::string* error);

  // The same, except that a program directory without kModelTableFileName
  // takes the table of the first of `installed_dirs` (each ending with the
  // separator; see InstalledDataDirs) that has one. A file that is there but
  // cannot be read or is malformed is refused, never passed over for
  // another. When no place has the file, the error names the program
  // directory's file and the other places looked in.
  static std::optional<HandsetModelTable> Load(const std::string& program_dir,
                                               const std::vector<std::string>& installed_dirs, std::string* error);

  // The file the table was read from.
  const std::string& path() const { return path_; }

  // The numbered rows in the order they are tried; the fallback is apart.
  const std::vector<ModelRow>& rows() const { return rows_; }
  const ModelRow& fallback() const { return fallback_; }
  // Names whose boot ROM answers its pings late, matched like fragments.
  const std::vector<std::string>& long_ping_names() const { return long_ping_names_; }

  // The row that `name` selects: the first with a fragment found in it, or
  // the fallback.
  const ModelRow& Find(const std::string& name) const;
  // The same choice told as a match (without the refinement, which depends
  // on the regions' selection).
  ModelMatch Match(const std::string& name) const;

  // The console's platform choice: sets the reserved regions (the row's, or
  // a refinement's when the name carries its text right after the row's
  // first fragment), the model family, the model name, the USB flag, the
  // long boot ping and the model table's path of `settings` for the
  // platform or model `name`. Returns what the name matched.
  ModelMatch Select(DownloadSettings& settings, const std::string& name, bool service_mode) const;

  // The fragments of every row in table order, then the long-ping names:
  // the names a model given by the operator may contain.
  std::vector<std::string> KnownNames() const;

  // True when `name` holds one of KnownNames(). Matching is case-sensitive
  // like the table's, so "marl" is not a known model.
  bool IsKnown(const std::string& name) const;

  // For an unknown `name`: the known names it holds when case is ignored
  // (the likely meaning of a mistyped case), else empty.
  std::vector<std::string> NamesIgnoringCase(const std::string& name) const;

 private:
  static std::optional<HandsetModelTable> LoadFile(const std::string& path, std::string* error);

  std::string path_;
  std::vector<ModelRow> rows_;
  ModelRow fallback_;
  std::vector<std::string> long_ping_names_;
};

}  // namespace torvane
