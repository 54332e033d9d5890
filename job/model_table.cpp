/*
 * Reads the handset model table from a profile file and answers which row a platform name selects.
 * LoadFile checks the file's size, loads it, then walks its sections in file order, handing each
 * Row, Fallback or LongBootPing section to a TableReader whose parsers return an empty string or a
 * reason; the first fault, prefixed with the path, ends the load. Match scans the rows in order
 * for the first fragment found in the name. Select then picks a refinement by the row's first
 * fragment, resolves "F" ends for the console's mode and writes the choice into DownloadSettings.
 */
#include "job/model_table.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"

namespace torvane {

namespace {

// Section and key names are compared ignoring case; kUsbMark is matched case-sensitively through
// Holds.
constexpr std::string_view kRowPrefix = "Row";
constexpr char kFallbackSection[] = "Fallback";
constexpr char kLongPingSection[] = "LongBootPing";
constexpr char kFragmentsKey[] = "Fragments";
constexpr char kFamilyKey[] = "Family";
constexpr char kReservedKey[] = "Reserved";
constexpr char kRefineKey[] = "Refine";
constexpr char kNamesKey[] = "Names";
constexpr char kUsbMark[] = "USB";

// Counts in messages; every bound here is small.
unsigned Count(std::uintmax_t n) { return static_cast<unsigned>(n); }

// Case-sensitive substring test; ParseNames refuses empty items, so no fragment matches every
// name.
bool Holds(const std::string& name, const std::string& part) { return name.find(part) != std::string::npos; }

// Only spaces and tabs are trimmed; other white space stays part of the value.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Always yields at least one item, keeping empties: "" gives one empty item, and "1-2,,3-F" gives
// "1-2", "", "3-F".
std::vector<std::string_view> SplitList(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t at = text.find(separator);
    items.push_back(TrimBlanks(text.substr(0, at)));
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + 1);
  }
}

// The whole text must be the number: "0x2000O" is a slip of the keyboard,
// and taking 0x2000 of it would reserve memory nobody asked for.
bool ParseAddress(std::string_view text, std::uint32_t& value) {
  // The 0x prefix is stripped only when a digit follows it, since from_chars does not accept a
  // prefix; "0x" alone stays base 10 and fails on the 'x'. A minus sign or a value beyond 32 bits
  // also fails.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Each parser returns "" or what is wrong with the value.
std::string ParseRegions(std::string_view text, std::vector<ModelRegion>& regions) {
  // Reserved must name at least one region. "0x1000-0x1FFF, 0x8000-F" gives two regions, the
  // second with mode_end set. On a fault, regions already appended stay in the vector, but
  // LoadFile then discards the whole table.
  if (text.empty()) return "no region";
  const std::vector<std::string_view> items = SplitList(text, ',');
  if (items.size() > kMaxRowRegions) return Format("more than %u regions", Count(kMaxRowRegions));
  for (std::string_view item : items) {
    const std::string shown(item);
    const std::size_t dash = item.find('-');
    ModelRegion region;
    const std::string_view end =
        dash == std::string_view::npos ? std::string_view() : TrimBlanks(item.substr(dash + 1));
    // Only an exact "F" selects the mode's end; "f" goes to ParseAddress and is refused.
    region.mode_end = end == "F";
    if (dash == std::string_view::npos || !ParseAddress(TrimBlanks(item.substr(0, dash)), region.start) ||
        (!region.mode_end && !ParseAddress(end, region.end))) {
      return Format("bad region \"%s\" (START-END in hexadecimal after 0x or decimal; END may be F)", shown.c_str());
    }
    // An "F" region is checked against 0x9FFF, the lower of the two mode ends, so it is valid in
    // either mode; start equal to end is allowed, as the end is inclusive.
    if (region.mode_end ? region.start > kFactoryModeEnd : region.start > region.end) {
      return Format("region \"%s\" ends before it starts", shown.c_str());
    }
    regions.push_back(region);
  }
  return {};
}

// Fragments and long-ping names: an empty list is allowed, an empty item not.
std::string ParseNames(std::string_view text, std::size_t max_count, const char* what,
                       std::vector<std::string>& names) {
  // An empty Fragments value gives a row that matches nothing, and an empty Names value gives no
  // long-ping names; duplicates are not refused.
  if (text.empty()) return {};
  const std::vector<std::string_view> items = SplitList(text, ',');
  if (items.size() > max_count) return Format("more than %u %s", Count(max_count), what);
  for (std::string_view item : items) {
    if (item.empty()) return Format("an empty name in the list (\"%s\")", std::string(text).c_str());
    if (item.size() > kMaxModelNameLength) {
      return Format("\"%s\" is longer than %u characters", std::string(item).c_str(), Count(kMaxModelNameLength));
    }
    names.emplace_back(item);
  }
  return {};
}

// "-" stands for 0. The digits-only test runs before ParseAddress, so a "0x" family is refused
// even though ParseAddress would take it.
std::string ParseFamily(std::string_view text, ModelFamily& family) {
  family = 0;
  if (text == "-") return {};
  std::uint32_t value = 0;
  const bool decimal = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (!decimal || !ParseAddress(text, value) || value > kMaxModelFamily) {
    return Format("\"%s\" is not a family (0-%u, or - for 0)", std::string(text).c_str(),
                  static_cast<unsigned>(kMaxModelFamily));
  }
  family = value;
  return {};
}

// Items are split on '|', each "TEXT: REGIONS", for example "-B: 0x100-0x1FF | -C: 0x200-F". An
// empty Refine value gives one empty item and is refused. An item without a colon leaves the
// suffix empty and fails, so substr(colon + 1) below is reached only with a colon found.
std::string ParseRefinements(std::string_view text, std::vector<ModelRefinement>& refinements) {
  const std::vector<std::string_view> items = SplitList(text, '|');
  if (items.size() > kMaxRowRefinements) return Format("more than %u refinements", Count(kMaxRowRefinements));
  for (std::string_view item : items) {
    const std::size_t colon = item.find(':');
    ModelRefinement refinement;
    if (colon != std::string_view::npos) refinement.suffix = std::string(TrimBlanks(item.substr(0, colon)));
    if (refinement.suffix.empty() || refinement.suffix.size() > kMaxModelNameLength) {
      return Format("bad refinement \"%s\" (TEXT: REGIONS)", std::string(item).c_str());
    }
    if (std::string why = ParseRegions(TrimBlanks(item.substr(colon + 1)), refinement.reserved); !why.empty()) {
      return why;
    }
    refinements.push_back(std::move(refinement));
  }
  return {};
}

// Reads the sections of one file, keeping the first fault with where it is.
class TableReader {
 public:
  // Keeps a reference to the profile, so the reader must not outlive `file`; LoadFile keeps both
  // in the same scope.
  TableReader(std::string path, const ProfileFile& file) : path_(std::move(path)), file_(file) {}

  const std::string& error() const { return error_; }

  // Unknown keys are reported before missing ones, and the keys are read in a fixed order, which
  // decides which fault a bad section reports. A fallback row has no Fragments and no Refine;
  // Refine is optional in a numbered row.
  bool ReadRow(const std::string& section, bool fallback, ModelRow& row) {
    const std::vector<const char*> allowed =
        fallback ? std::vector<const char*>{kFamilyKey, kReservedKey}
                 : std::vector<const char*>{kFragmentsKey, kFamilyKey, kReservedKey, kRefineKey};
    if (!CheckKeys(section, allowed)) return false;
    std::string value;
    if (!fallback) {
      if (!Required(section, kFragmentsKey, value) ||
          !Check(section, kFragmentsKey, ParseNames(value, kMaxRowFragments, "fragments", row.fragments))) {
        return false;
      }
    }
    if (!Required(section, kFamilyKey, value) || !Check(section, kFamilyKey, ParseFamily(value, row.family))) {
      return false;
    }
    if (!Required(section, kReservedKey, value) || !Check(section, kReservedKey, ParseRegions(value, row.reserved))) {
      return false;
    }
    if (!fallback && Has(section, kRefineKey)) {
      return Value(section, kRefineKey, value) &&
             Check(section, kRefineKey, ParseRefinements(value, row.refinements));
    }
    return true;
  }

  // Names must be present but may be empty, since ParseNames takes an empty list.
  bool ReadLongPingNames(const std::string& section, std::vector<std::string>& names) {
    std::string value;
    return CheckKeys(section, {kNamesKey}) && Required(section, kNamesKey, value) &&
           Check(section, kNamesKey, ParseNames(value, kMaxLongPingNames, "names", names));
  }

  // Only the first fault is kept; later calls still return false, so every caller can write
  // `return Fail(...)`. It is public because LoadFile reports section-level faults through it.
  bool Fail(std::string what) {
    if (error_.empty()) error_ = path_ + ": " + what;
    return false;
  }

 private:
  // Gives lines such as "[Row2] Family: missing" after the path.
  bool Fail(const std::string& section, const char* key, const std::string& what) {
    return Fail(Format("[%s] %s: %s", section.c_str(), key, what.c_str()));
  }

  // Turns a parser's "" or reason into true, or false with the reason recorded.
  bool Check(const std::string& section, const char* key, const std::string& why) {
    return why.empty() || Fail(section, key, why);
  }

  // Matches the key ignoring case and asks the profile for the section's key names again on each
  // call.
  bool Has(const std::string& section, const char* key) const {
    const std::vector<std::string> keys = file_.KeyNames(section);
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return EqualsNoCase(k, key); });
  }

  // The first unknown key fails, and the message lists the keys this kind of section allows.
  bool CheckKeys(const std::string& section, const std::vector<const char*>& allowed) {
    for (const std::string& key : file_.KeyNames(section)) {
      const bool known =
          std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return EqualsNoCase(key, a); });
      if (!known) {
        std::vector<std::string> names(allowed.begin(), allowed.end());
        return Fail(section, key.c_str(), "not a key of this section (" + JoinNames(names) + ")");
      }
    }
    return true;
  }

  // Values longer than the bound are refused rather than cut: a cut list
  // would lose its last fragments without a word.
  bool Value(const std::string& section, const char* key, std::string& value) {
    // Asks for up to one character beyond the bound, so a value longer than the bound comes back
    // longer and is refused instead of silently cut.
    value = file_.GetString(section, key, "", kMaxModelTableValueLength + 1);
    if (value.size() > kMaxModelTableValueLength) {
      return Fail(section, key, Format("longer than %u characters", Count(kMaxModelTableValueLength)));
    }
    // The table holds names, never paths: its texts are made valid here.
    value = ValidUtf8(value);
    return true;
  }

  // A key present with an empty value passes here; its parser then decides whether empty is
  // allowed.
  bool Required(const std::string& section, const char* key, std::string& value) {
    if (!Has(section, key)) return Fail(section, key, "missing");
    return Value(section, key, value);
  }

  std::string path_;
  const ProfileFile& file_;
  std::string error_;
};

// The row number of a "Row<n>" section, or 0 for any other name.
std::size_t RowNumber(const std::string& section) {
  // "row3" gives 3; "Row", "Row0", "Row2a" or a number beyond 32 bits give 0, which LoadFile
  // reports as an unknown section. "Row01" gives 1.
  if (!StartsWithNoCase(section, kRowPrefix)) return 0;
  std::uint32_t number = 0;
  const std::string_view digits = std::string_view(section).substr(kRowPrefix.size());
  const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return decimal && ParseAddress(digits, number) ? number : 0;
}

// Only a file that is not there at all lets another place's table stand in:
// one that is there but unreadable is the directory's own, and must be fixed.
bool Absent(const std::string& path) {
  // Any other status, including a failure to read the status, counts as present, so LoadFile tries
  // that file and reports why it cannot be read.
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

// The refinement of `row` that `name` takes, or null for the row's own regions.
const ModelRefinement* RefinementOf(const ModelRow& row, const std::string& name) {
  // Only the row's first fragment is joined with each suffix, whichever fragment matched: with
  // fragments "MX", "NX" and suffix "-B", "MX-B2" takes the refinement but "NX-B2" does not. The
  // fallback has no fragments and takes none. The first refinement in order wins.
  if (row.fragments.empty()) return nullptr;
  for (const ModelRefinement& refinement : row.refinements) {
    if (Holds(name, row.fragments.front() + refinement.suffix)) return &refinement;
  }
  return nullptr;
}

}  // namespace

// Order is kept; an "F" end becomes 0x9FFF in factory mode or 0xDFFF in service mode, other ends
// are copied.
std::vector<MemRegion> ResolveRegions(const std::vector<ModelRegion>& regions, bool service_mode) {
  std::vector<MemRegion> resolved;
  for (const ModelRegion& r : regions) {
    resolved.push_back({r.start, r.mode_end ? (service_mode ? kServiceModeEnd : kFactoryModeEnd) : r.end});
  }
  return resolved;
}

// No other place is searched; `program_dir` is joined directly with the name, so it must end with
// the separator or be empty.
std::optional<HandsetModelTable> HandsetModelTable::Load(const std::string& program_dir, std::string* error) {
  return LoadFile(program_dir + kModelTableFileName, error);
}

std::optional<HandsetModelTable> HandsetModelTable::Load(const std::string& program_dir,
                                                         const std::vector<std::string>& installed_dirs,
                                                         std::string* error) {
  const std::string own = program_dir + kModelTableFileName;
  // The program directory's own file, once present, decides: a broken one fails the load instead
  // of falling back.
  if (!Absent(own)) return LoadFile(own, error);
  std::vector<std::string> looked_in;
  for (const std::string& dir : installed_dirs) {
    const std::string path = dir + kModelTableFileName;
    // A place that is the program directory again is skipped, so it is neither loaded nor listed
    // twice.
    if (path == own) continue;
    if (!Absent(path)) return LoadFile(path, error);
    looked_in.push_back(dir);
  }
  // Reached only when no place has the file at all.
  if (error != nullptr) {
    *error = Format("cannot read the handset model table %s", own.c_str());
    if (!looked_in.empty()) *error += Format(" (none installed in %s either)", JoinNames(looked_in).c_str());
  }
  return std::nullopt;
}

std::optional<HandsetModelTable> HandsetModelTable::LoadFile(const std::string& path, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<HandsetModelTable> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  std::error_code ec;
  // The size is checked before the profile is parsed, which also turns a missing or unreadable
  // file into an error.
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return fail(Format("cannot read the handset model table %s", path.c_str()));
  if (bytes > kMaxModelTableBytes) {
    return fail(Format("%s: larger than %u bytes", path.c_str(), Count(kMaxModelTableBytes)));
  }
  const ProfileFile file = ProfileFile::Load(path);
  if (!file.loaded()) return fail(Format("cannot read the handset model table %s", path.c_str()));

  HandsetModelTable table;
  table.path_ = path;
  TableReader reader(path, file);
  bool have_fallback = false;
  bool have_long_ping = false;
  // Sections are handled in file order and the first failing one ends the load.
  for (const std::string& section : file.SectionNames()) {
    bool ok = true;
    if (EqualsNoCase(section, kFallbackSection)) {
      ok = reader.ReadRow(section, true, table.fallback_);
      have_fallback = true;
    } else if (EqualsNoCase(section, kLongPingSection)) {
      ok = reader.ReadLongPingNames(section, table.long_ping_names_);
      have_long_ping = true;
    } else if (const std::size_t number = RowNumber(section); number == 0) {
      ok = reader.Fail(Format("[%s]: not a section of the model table (Row1 to Row%u, %s, %s)", section.c_str(),
                              Count(kMaxModelRows), kFallbackSection, kLongPingSection));
    } else if (table.rows_.size() == kMaxModelRows) {
      ok = reader.Fail(Format("[%s]: more than %u rows", section.c_str(), Count(kMaxModelRows)));
    } else if (number != table.rows_.size() + 1) {
      // Rows are tried in file order; a number that disagrees with the
      // place would mislead whoever reads the file.
      ok = reader.Fail(Format("[%s]: rows are numbered from 1 in file order; [Row%u] belongs here", section.c_str(),
                              Count(table.rows_.size() + 1)));
    } else {
      // The row is added before it is read; if reading fails, the whole table is dropped.
      table.rows_.emplace_back();
      ok = reader.ReadRow(section, false, table.rows_.back());
    }
    if (!ok) return fail(reader.error());
  }
  // A usable table needs at least one row and both the Fallback and LongBootPing sections.
  if (table.rows_.empty()) return fail(path + ": no rows ([Row1] ...)");
  if (!have_fallback) return fail(Format("%s: no [%s] section", path.c_str(), kFallbackSection));
  if (!have_long_ping) return fail(Format("%s: no [%s] section", path.c_str(), kLongPingSection));
  return table;
}

const ModelRow& HandsetModelTable::Find(const std::string& name) const {
  const ModelMatch match = Match(name);
  // Match numbers rows from 1, hence row - 1; row 0 means the fallback.
  return match.fallback() ? fallback_ : rows_[match.row - 1];
}

// With rows ["A1"] and ["A"], name "XA1" gives row 1 and fragment "A1"; a name matching no row
// gives row 0, an empty fragment and the fallback's family.
ModelMatch HandsetModelTable::Match(const std::string& name) const {
  ModelMatch match;
  match.family = fallback_.family;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const ModelRow& row = rows_[i];
    const auto fragment = std::find_if(row.fragments.begin(), row.fragments.end(),
                                       [&](const std::string& f) { return Holds(name, f); });
    if (fragment == row.fragments.end()) continue;
    match.row = i + 1;
    match.fragment = *fragment;
    match.family = row.family;
    return match;
  }
  return match;
}

ModelMatch HandsetModelTable::Select(DownloadSettings& settings, const std::string& name, bool service_mode) const {
  ModelMatch match = Match(name);
  const ModelRow& row = match.fallback() ? fallback_ : rows_[match.row - 1];
  // The refinement is looked up separately from the fragment that matched, so a refinement can
  // apply even when another fragment of the row selected it.
  const ModelRefinement* refinement = RefinementOf(row, name);
  if (refinement != nullptr) match.refinement = refinement->suffix;
  // The regions come from the refinement when there is one, but the family always comes from the
  // row.
  settings.reserved.Set(ResolveRegions(refinement != nullptr ? refinement->reserved : row.reserved, service_mode));
  settings.model_family = row.family;
  settings.model_name = name;
  settings.model_table_path = path_;
  // "USB" anywhere in the name, case-sensitive, marks a USB handset regardless of the row chosen.
  settings.usb_model = Holds(name, kUsbMark);
  settings.long_boot_ping = std::any_of(long_ping_names_.begin(), long_ping_names_.end(),
                                        [&](const std::string& part) { return Holds(name, part); });
  return match;
}

// Duplicates are kept; the fallback contributes nothing because it has no fragments.
std::vector<std::string> HandsetModelTable::KnownNames() const {
  std::vector<std::string> names;
  for (const ModelRow& row : rows_) names.insert(names.end(), row.fragments.begin(), row.fragments.end());
  names.insert(names.end(), long_ping_names_.begin(), long_ping_names_.end());
  return names;
}

// Rebuilds the known-names list on each call.
bool HandsetModelTable::IsKnown(const std::string& name) const {
  const std::vector<std::string> known = KnownNames();
  return std::any_of(known.begin(), known.end(), [&](const std::string& part) { return Holds(name, part); });
}

// Every known name found ignoring case is returned, in KnownNames order.
std::vector<std::string> HandsetModelTable::NamesIgnoringCase(const std::string& name) const {
  std::vector<std::string> names;
  for (const std::string& known : KnownNames()) {
    if (ContainsNoCase(name, known)) names.push_back(known);
  }
  return names;
}

}  // namespace torvane
