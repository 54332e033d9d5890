/*
 * Tests for loading the handset model table from disk and for choosing a handset's download
 * settings from it. Load returns an optional table and fills an error string on failure. Select
 * then writes the model name, family, reserved regions and the USB and long-ping flags into a
 * DownloadSettings, and returns a ModelMatch naming the winning row, fragment and refinement. The
 * cases check the shipped file row by row, drive every selection rule through one reused settings
 * record, and refuse malformed files with errors naming the file, section and key. The last test
 * covers the search from a program directory through the installed places.
 */
#include "job/model_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace torvane {

// gtest finds this printer by argument-dependent lookup, so it sits in the type's own namespace
// rather than the anonymous one; failure messages then show regions as hex ranges, for example
// {0x8000, 0, true} prints as "0x8000-F".
void PrintTo(const ModelRegion& r, std::ostream* os) {
  *os << std::hex << "0x" << r.start << "-";
  // A mode-dependent end is shown as F. The selection cases resolve it to 0x9FFF in factory mode
  // and 0xDFFF in service mode.
  if (r.mode_end) {
    *os << "F";
  } else {
    *os << "0x" << r.end;
  }
}

namespace {

// Builds a region whose end is taken from the mode at selection time; the end field is left at 0
// and only the flag matters.
constexpr ModelRegion F(std::uint32_t start) { return {start, 0, true}; }

// Copies the settings' reserved regions out of their view into a vector, so a whole list can be
// compared with EXPECT_EQ and printed on failure.
std::vector<MemRegion> Reserved(const DownloadSettings& s) {
  return {s.reserved.view().begin(), s.reserved.view().end()};
}

// On a failed load the error is reported, but an empty table is returned, so the test goes on and
// fails on the row count instead of dereferencing an empty optional.
HandsetModelTable LoadShipped() {
  std::string error;
  std::optional<HandsetModelTable> table = HandsetModelTable::Load(TORVANE_TEST_DATA_DIR, &error);
  EXPECT_TRUE(table) << error;
  return table ? *table : HandsetModelTable();
}

// The shipped file against the station's table: every row's family and
// regions in order, the fragments known by name, row 3's refinement, the
// fallback and the long-ping names.
TEST(ModelTable, ShippedFileHoldsTheTable) {
  const HandsetModelTable table = LoadShipped();
  struct Row {
    ModelFamily family;
    std::vector<ModelRegion> reserved;
  };
  // Listed in file order, so entry i is row i+1; only the family and the unresolved regions are
  // stored per row, and F ends stay unresolved here.
  const std::vector<Row> expected = {
      {0, {{0x2000, 0x3FFF}, F(0x8000), {0xFF0000, 0xFFFFFFFF}}},
      {0, {{0x2000, 0x3FFF}, F(0x8000), {0x1FF0000, 0xFFFFFFFF}}},
      {0, {{0x8000, 0xFFFF}, {0x10000, 0x17FFF}}},
      {1, {{0x20000000, 0x2000FFFF}, {0x21FD0000, 0x21FDFFFF}}},
      {2, {{0x2000, 0x3FFF}, F(0x8000), {0x1FF0000, 0xFFFFFFFF}}},
      {3, {{0x2000, 0x3FFF}, F(0x8000)}},
      {3, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}}},
      {0, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}, {0xFF0000, 0xFFFFFFFF}}},
      {4, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}, {0x28F00000, 0x30000000}}},
      {0, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}, {0xEA0000, 0xFAFFFF}, {0xFB0000, 0xFEFFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x25F00000, 0x25FE7FFF}, {0x25FF0000, 0x26000000}}},
      {4, {{0x20000000, 0x2000FFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x25F00000, 0x26000000}}},
      {4, {{0x20000000, 0x2001FFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}, {0x29000000, 0x30000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x21FF1FFF}, {0x29000000, 0x30000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x21FF1FFF}, {0x29200000, 0x30000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FE0000, 0x21FE1FFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21F00000, 0x22000000}, {0x29000000, 0x30000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FFE000, 0x22000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x21FF1FFF}, {0x29400000, 0x30000000}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x25FF0000, 0x26000000}}},
      {4, {{0x1FC0000, 0x1FE4FFF}}},
      {0, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}}},
      {3, {{0xB00000, 0xB9FFFF}}},
      {3, {{0xAE0000, 0xB7FFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x25FF0000, 0x25FFFFFF}}},
      {5, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}, {0xEA0000, 0xFAFFFF}, {0xFB0000, 0xFEFFFF}}},
      {5, {{0xE00000, 0xE7FFFF}}},
      {0, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}}},
      {4, {{0x20000000, 0x2000FFFF}, {0x21FC0000, 0x21FFFFFF}}},
      {4, {{0x2000, 0x3FFF}, {0xA000, 0xFFFF}}},
      {6, {{0x23F00000, 0x23FFFFFF}}},
      {4, {{0x21F80000, 0x21FFFFFF}}},
      {6, {{0x23F00000, 0x23FFFFFF}, {0x25FE0000, 0x25FFFFFF}}},
      {3, {{0xC00000, 0xC9FFFF}}},
  };
  // Maps a 1-based row number to that row's single fragment; every row absent from this map has no
  // fragments in the shipped file.
  const std::map<std::size_t, std::string> named = {
      {4, "Marl"}, {5, "Fenn"}, {6, "Sorrel"}, {10, "Yarrow"}, {29, "Tansy"}};
  ASSERT_EQ(table.rows().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const ModelRow& row = table.rows()[i];
    EXPECT_EQ(row.family, expected[i].family);
    EXPECT_EQ(row.reserved, expected[i].reserved);
    const auto name = named.find(i + 1);
    EXPECT_EQ(row.fragments, name == named.end() ? std::vector<std::string>{} : std::vector<std::string>{name->second});
    // Only row 3 carries refinements, exactly two of them, which the next lines check by suffix
    // and regions.
    EXPECT_EQ(row.refinements.size(), i + 1 == 3 ? 2u : 0u);
  }
  const std::vector<ModelRefinement>& refine = table.rows()[2].refinements;
  ASSERT_EQ(refine.size(), 2u);
  EXPECT_EQ(refine[0].suffix, "C");
  EXPECT_EQ(refine[0].reserved, (std::vector<ModelRegion>{{0x8000, 0x17FFF}}));
  EXPECT_EQ(refine[1].suffix, "V");
  EXPECT_EQ(refine[1].reserved, (std::vector<ModelRegion>{{0x8000, 0x1FFFF}}));
  EXPECT_EQ(table.fallback().family, 0u);
  EXPECT_EQ(table.fallback().reserved, (std::vector<ModelRegion>{{0x2000, 0x3FFF}, F(0x8000)}));
  EXPECT_EQ(table.long_ping_names(), std::vector<std::string>{"Vetch"});
  // The known names are the row fragments in row order, followed by the long-ping names.
  EXPECT_EQ(table.KnownNames(), (std::vector<std::string>{"Marl", "Fenn", "Sorrel", "Yarrow", "Tansy", "Vetch"}));

  // The named rows select as before the table became a file.
  auto s = std::make_unique<DownloadSettings>();
  // Yarrow is row 10's fragment, so family 4 and row 10's last region; "USB" in capitals anywhere
  // in the name sets usb_model.
  table.Select(*s, "Yarrow_NAND_USB", false);
  EXPECT_EQ(s->model_family, 4u);
  EXPECT_TRUE(s->usb_model);
  EXPECT_EQ(Reserved(*s).back(), (MemRegion{0x28F00000, 0x30000000}));
  // Tansy belongs to row 29 and Marl to row 4. Row 4 wins although its fragment stands later in
  // the name, giving family 1 rather than row 29's 5.
  table.Select(*s, "Tansy_Marl", false);  // row 4 before row 29
  EXPECT_EQ(s->model_family, 1u);
  // Fragments match case-sensitively, so this falls to the fallback, and the family goes back to 0
  // after the previous selection set it to 1.
  table.Select(*s, "marl_m1", false);
  EXPECT_EQ(s->model_family, 0u);
  // Reports the known names the model name would have matched if case were ignored, here the one
  // that Select just missed.
  EXPECT_EQ(table.NamesIgnoringCase("marl_m1"), std::vector<std::string>{"Marl"});
}

// Rows whose codes the shipped file leaves empty, filled in the way an owner
// of the table would.
constexpr char kFixture[] =
    "[Row1]\n"
    "Fragments=AX10, AX11\n"
    "Family=-\n"
    "Reserved=0x2000-0x3FFF, 0x8000-F, 0xFF0000-0xFFFFFFFF\n"
    "[Row2]\n"
    "Fragments=BQ5, BQ6\n"
    "Family=-\n"
    "Reserved=0x8000-0xFFFF, 0x10000-0x17FFF\n"
    "Refine=C: 0x8000-0x17FFF | V: 0x8000-0x1FFFF\n"
    "[Row3]\n"
    "Fragments=DW4\n"
    "Family=4\n"
    "Reserved=0x20000000-0x2000FFFF, 0x21FF0000-0x22000000\n"
    "[Row4]\n"
    "Fragments=EL9\n"
    "Family=5\n"
    "Reserved=0xE00000-0xE7FFFF\n"
    "[Fallback]\n"
    "Family=-\n"
    "Reserved=0x2000-0x3FFF, 0x8000-F\n"
    "[LongBootPing]\n"
    "Names=Vetch\n";

// One settings record through every case in turn: each selection must set
// every value, whatever the one before left.
TEST(ModelTable, SelectionRules) {
  test::TempDir dir;
  // The fixture gives the rows codes the shipped file leaves empty, so families and refinements
  // can be exercised with short names.
  dir.Write(kModelTableFileName, kFixture);
  std::string error;
  const std::optional<HandsetModelTable> table = HandsetModelTable::Load(dir.dir(), &error);
  ASSERT_TRUE(table) << error;
  // The fallback's second region is 0x8000-F, resolved per mode: to 0x9FFF in factory mode and to
  // 0xDFFF in service mode.
  const std::vector<MemRegion> fallback_factory{{0x2000, 0x3FFF}, {0x8000, 0x9FFF}};
  const std::vector<MemRegion> fallback_service{{0x2000, 0x3FFF}, {0x8000, 0xDFFF}};
  // match holds row, fragment, refinement and family; row 0 means no row matched. The BQ6_BQ5V
  // case shows that a refined first fragment is reported over a plain fragment standing earlier in
  // the name.
  const struct {
    const char* name;
    bool service_mode;
    ModelFamily family;
    std::vector<MemRegion> reserved;
    bool usb;
    bool long_ping;
    ModelMatch match;  // what the operator is told
  } cases[] = {
      {"DW4_NAND_USB_Vetch", false, 4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}}, true, true,
       {3, "DW4", "", 4}},
      // After a family-4 choice, a row-1 match is family 0 again.
      {"AX11_M1", false, 0, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}, {0xFF0000, 0xFFFFFFFF}}, false, false,
       {1, "AX11", "", 0}},
      {"AX11_M1", true, 0, {{0x2000, 0x3FFF}, {0x8000, 0xDFFF}, {0xFF0000, 0xFFFFFFFF}}, false, false,
       {1, "AX11", "", 0}},
      // The earlier row wins, wherever the fragments stand in the name.
      {"EL9_DW4", false, 4, {{0x20000000, 0x2000FFFF}, {0x21FF0000, 0x22000000}}, false, false, {3, "DW4", "", 4}},
      {"EL9", false, 5, {{0xE00000, 0xE7FFFF}}, false, false, {4, "EL9", "", 5}},
      // No match: the fallback's two regions with the mode's end, family 0;
      // fragments match case-sensitively.
      {"Nothing", false, 0, fallback_factory, false, false, {}},
      {"Nothing", true, 0, fallback_service, false, false, {}},
      {"dw4_m1", false, 0, fallback_factory, false, false, {}},
      // "USB" anywhere, whatever row; only in capitals.
      {"USBNothing", true, 0, fallback_service, true, false, {}},
      {"EL9USB", false, 5, {{0xE00000, 0xE7FFFF}}, true, false, {4, "EL9", "", 5}},
      {"EL9_usb", false, 5, {{0xE00000, 0xE7FFFF}}, false, false, {4, "EL9", "", 5}},
      // The long ping goes with the name, whichever row it takes.
      {"Vetch_M2", false, 0, fallback_factory, false, true, {}},
      {"AX10_Vetch", false, 0, {{0x2000, 0x3FFF}, {0x8000, 0x9FFF}, {0xFF0000, 0xFFFFFFFF}}, false, true,
       {1, "AX10", "", 0}},
      {"vetch_M2", false, 0, fallback_factory, false, false, {}},
      // Row 2's first fragment followed by C or V picks other regions; its
      // other fragments do not.
      {"BQ5C_M1", false, 0, {{0x8000, 0x17FFF}}, false, false, {2, "BQ5", "C", 0}},
      {"BQ5V", false, 0, {{0x8000, 0x1FFFF}}, false, false, {2, "BQ5", "V", 0}},
      {"BQ5_M1", false, 0, {{0x8000, 0xFFFF}, {0x10000, 0x17FFF}}, false, false, {2, "BQ5", "", 0}},
      {"BQ6C", false, 0, {{0x8000, 0xFFFF}, {0x10000, 0x17FFF}}, false, false, {2, "BQ6", "", 0}},
      {"BQ6_BQ5V", false, 0, {{0x8000, 0x1FFFF}}, false, false, {2, "BQ5", "V", 0}},
  };
  // One record shared by all cases, so any field a selection forgot to set would keep the previous
  // case's value and fail here.
  auto s = std::make_unique<DownloadSettings>();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.service_mode ? " (service mode)" : ""));
    const ModelMatch match = table->Select(*s, c.name, c.service_mode);
    EXPECT_EQ(s->model_name, c.name);
    EXPECT_EQ(s->model_family, c.family);
    EXPECT_EQ(Reserved(*s), c.reserved);
    EXPECT_EQ(s->usb_model, c.usb);
    EXPECT_EQ(s->long_boot_ping, c.long_ping);
    EXPECT_EQ(match.row, c.match.row);
    EXPECT_EQ(match.fragment, c.match.fragment);
    EXPECT_EQ(match.refinement, c.match.refinement);
    EXPECT_EQ(match.family, c.match.family);
    // fallback() must be true exactly when no row matched, which the expected row 0 stands for.
    EXPECT_EQ(match.fallback(), c.match.row == 0);
  }
}

// Builds count minimal rows numbered from 1 in file order, each with no fragments, family 0 and
// the decimal region 0-1, so the row limit can be reached without other errors.
std::string Rows(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "[Row" + std::to_string(i) + "]\nFragments=\nFamily=-\nReserved=0-1\n";
  return text;
}

// A good file with `from` replaced by `to` (which must be there).
std::string Fixture(const std::string& from, const std::string& to) {
  // Only the first occurrence of from is replaced, so each search string is chosen to occur where
  // the case means it.
  std::string text = kFixture;
  const std::size_t at = text.find(from);
  // A search string that is not in the fixture is a mistake in the case itself; the unchanged file
  // is returned, and the case then fails on its error text as well.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ModelTable, BadFilesAreRefusedWithFileSectionAndKey) {
  // ten is exactly the fragment limit and is accepted below; adding A10 makes eleven. five regions
  // is one more than the four allowed.
  const std::string ten = "A0, A1, A2, A3, A4, A5, A6, A7, A8, A9";
  const std::string five = "1-2, 3-4, 5-6, 7-8, 9-10";
  // Some errors show the order of the checks. 1025 commas are refused for length before any empty
  // name is seen. 0xA000-F is refused at load because F's factory-mode end, 0x9FFF, lies below its
  // start. 0x5 is refused because families are decimal 0-6 or "-".
  const struct {
    const char* what;
    std::string text;  // empty: no file
    std::string error;  // after the file's path
  } cases[] = {
      {"no file", "", "cannot read the handset model table {path}"},
      {"a region without end", Fixture("0xE00000-0xE7FFFF", "0xE00000-"),
       ": [Row4] Reserved: bad region \"0xE00000-\" (START-END in hexadecimal after 0x or decimal; END may be F)"},
      {"a region with a stray letter", Fixture("0xE00000-0xE7FFFF", "0xE00000-0xE7FFFO"),
       ": [Row4] Reserved: bad region \"0xE00000-0xE7FFFO\" (START-END in hexadecimal after 0x or decimal; END may "
       "be F)"},
      {"a region beyond 32 bits", Fixture("0xE00000-0xE7FFFF", "0xE00000-0x1E7FFFFFF"),
       ": [Row4] Reserved: bad region \"0xE00000-0x1E7FFFFFF\" (START-END in hexadecimal after 0x or decimal; END "
       "may be F)"},
      {"a region upside down", Fixture("0xE00000-0xE7FFFF", "0xE7FFFF-0xE00000"),
       ": [Row4] Reserved: region \"0xE7FFFF-0xE00000\" ends before it starts"},
      {"a region starting past its F end", Fixture("0x3FFF, 0x8000-F, 0xFF", "0x3FFF, 0xA000-F, 0xFF"),
       ": [Row1] Reserved: region \"0xA000-F\" ends before it starts"},
      {"no region", Fixture("0xE00000-0xE7FFFF", ""), ": [Row4] Reserved: no region"},
      {"five regions", Fixture("0xE00000-0xE7FFFF", five), ": [Row4] Reserved: more than 4 regions"},
      {"family 7", Fixture("Family=5", "Family=7"), ": [Row4] Family: \"7\" is not a family (0-6, or - for 0)"},
      {"family in hexadecimal", Fixture("Family=5", "Family=0x5"),
       ": [Row4] Family: \"0x5\" is not a family (0-6, or - for 0)"},
      {"eleven fragments", Fixture("EL9", ten + ", A10"), ": [Row4] Fragments: more than 10 fragments"},
      {"an empty fragment", Fixture("EL9", "EL9,,EL8"),
       ": [Row4] Fragments: an empty name in the list (\"EL9,,EL8\")"},
      {"a fragment too long", Fixture("EL9", std::string(65, 'E')),
       ": [Row4] Fragments: \"" + std::string(65, 'E') + "\" is longer than 64 characters"},
      {"a value too long", Fixture("EL9", std::string(1025, ',')), ": [Row4] Fragments: longer than 1024 characters"},
      {"a misspelt key", Fixture("Fragments=EL9", "Fragment=EL9"),
       ": [Row4] Fragment: not a key of this section (Fragments, Family, Reserved, Refine)"},
      {"a key left out", Fixture("Family=5\n", ""), ": [Row4] Family: missing"},
      {"fragments on the fallback", Fixture("[Fallback]\n", "[Fallback]\nFragments=ZZ\n"),
       ": [Fallback] Fragments: not a key of this section (Family, Reserved)"},
      {"a refinement without its text", Fixture("C: 0x8000-0x17FFF", "0x8000-0x17FFF"),
       ": [Row2] Refine: bad refinement \"0x8000-0x17FFF\" (TEXT: REGIONS)"},
      {"a refinement's bad region", Fixture("C: 0x8000-0x17FFF", "C: 0x8000"),
       ": [Row2] Refine: bad region \"0x8000\" (START-END in hexadecimal after 0x or decimal; END may be F)"},
      {"rows out of order", Fixture("[Row3]", "[Row5]"), ": [Row5]: rows are numbered from 1 in file order; [Row3] "
                                                         "belongs here"},
      {"an unknown section", Fixture("[LongBootPing]", "[LongPing]"),
       ": [LongPing]: not a section of the model table (Row1 to Row64, Fallback, LongBootPing)"},
      {"no fallback", Fixture("[Fallback]\nFamily=-\nReserved=0x2000-0x3FFF, 0x8000-F\n", ""),
       ": no [Fallback] section"},
      {"no long-ping names section", Fixture("[LongBootPing]\nNames=Vetch\n", ""), ": no [LongBootPing] section"},
      {"no rows", "[Fallback]\nFamily=-\nReserved=0-1\n[LongBootPing]\nNames=\n", ": no rows ([Row1] ...)"},
      {"65 rows", Rows(65) + "[Fallback]\nFamily=-\nReserved=0-1\n[LongBootPing]\nNames=\n",
       ": [Row65]: more than 64 rows"},
      {"a file too large", std::string(kFixture) + std::string(64 * 1024, ';'), ": larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, so no file left by an earlier case can be read.
    test::TempDir dir;
    // dir() is joined directly to the file name, so it ends in a separator.
    const std::string path = dir.dir() + kModelTableFileName;
    // An empty text writes no file at all, which is how the unreadable-file case arises.
    if (!c.text.empty()) dir.Write(kModelTableFileName, c.text);
    std::string error;
    EXPECT_FALSE(HandsetModelTable::Load(dir.dir(), &error));
    std::string expected = c.error;
    // The missing-file message holds the path in the middle, while every other error starts with
    // the path.
    if (const std::size_t at = expected.find("{path}"); at != std::string::npos) {
      // 6 is the length of "{path}".
      expected.replace(at, 6, path);
    } else {
      expected = path + expected;
    }
    EXPECT_EQ(error, expected);
  }
  // The bounds themselves are allowed.
  test::TempDir dir;
  // Ten fragments, the limit itself, load and all land in Row4, which is rows()[3].
  dir.Write(kModelTableFileName, Fixture("EL9", ten));
  std::string error;
  const std::optional<HandsetModelTable> ten_fragments = HandsetModelTable::Load(dir.dir(), &error);
  ASSERT_TRUE(ten_fragments) << error;
  EXPECT_EQ(ten_fragments->rows()[3].fragments.size(), 10u);
  // Sixty-four rows and four fallback regions are both at their limits and must load.
  dir.Write(kModelTableFileName,
            Rows(64) + "[Fallback]\nFamily=-\nReserved=1-2, 3-4, 5-6, 7-8\n[LongBootPing]\nNames=\n");
  const std::optional<HandsetModelTable> full = HandsetModelTable::Load(dir.dir(), &error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->rows().size(), 64u);
  EXPECT_EQ(full->fallback().reserved.size(), 4u);
}

// A program directory without the table takes the first installed place that
// has one; a file of its own, even a broken one, is never passed over.
TEST(ModelTable, AProgramDirectoryWithoutItsOwnTableTakesTheInstalledOne) {
  // kDirectory puts a directory where the file should be, so the name exists but cannot be read as
  // a table.
  enum class File { kNone, kGood, kBroken, kDirectory };
  const struct {
    const char* what;
    File own, first, second;
    const char* read;   // "own", "first", "second"; "" when the load fails
    std::string error;  // {own}, {first} and {second} stand for the places
  } cases[] = {
      {"its own table wins", File::kGood, File::kGood, File::kGood, "own", ""},
      {"the first installed table", File::kNone, File::kGood, File::kGood, "first", ""},
      {"past a place without one", File::kNone, File::kNone, File::kGood, "second", ""},
      {"its own broken table is not passed over", File::kBroken, File::kGood, File::kGood, "",
       "{own}handsetModels.def: no rows ([Row1] ...)"},
      {"nor its own unreadable one", File::kDirectory, File::kGood, File::kGood, "",
       "cannot read the handset model table {own}handsetModels.def"},
      {"an installed broken table is refused", File::kNone, File::kBroken, File::kGood, "",
       "{first}handsetModels.def: no rows ([Row1] ...)"},
      {"no table anywhere", File::kNone, File::kNone, File::kNone, "",
       "cannot read the handset model table {own}handsetModels.def (none installed in {first}, {second} either)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir own, first, second;
    // Maps each place's label to its directory so a case's read and error marks can be resolved;
    // the map's alphabetical order does not matter to the replacement.
    const std::map<std::string, const test::TempDir*> places{{"own", &own}, {"first", &first}, {"second", &second}};
    // Each place's table names a model of its own, so the rows tell which was read.
    const std::pair<std::string, File> files[] = {{"own", c.own}, {"first", c.first}, {"second", c.second}};
    for (const auto& [name, file] : files) {
      const test::TempDir& dir = *places.at(name);
      // Each good table renames Row4's fragment to Only_ plus the place's label, so the loaded
      // rows show which place was read.
      if (file == File::kGood) dir.Write(kModelTableFileName, Fixture("EL9", "Only_" + name));
      // Has a fallback but no rows, so it fails with the no-rows error rather than as unreadable.
      if (file == File::kBroken) dir.Write(kModelTableFileName, "[Fallback]\nFamily=-\nReserved=0-1\n");
      if (file == File::kDirectory) std::filesystem::create_directory(dir.path() / kModelTableFileName);
    }
    std::string error;
    // The program directory among the installed places is looked in once.
    const std::optional<HandsetModelTable> table =
        HandsetModelTable::Load(own.dir(), {own.dir(), first.dir(), second.dir()}, &error);
    // An empty read label means the load must fail with the case's error.
    if (*c.read == '\0') {
      EXPECT_FALSE(table);
      std::string expected = c.error;
      for (const auto& [name, dir] : places) {
        const std::string mark = "{" + name + "}";
        // Replaces every occurrence of the mark, since one message may name a place more than
        // once.
        for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
          expected.replace(at, mark.size(), dir->dir());
        }
      }
      EXPECT_EQ(error, expected);
      continue;
    }
    ASSERT_TRUE(table) << error;
    const std::string path = places.at(c.read)->dir() + kModelTableFileName;
    EXPECT_EQ(table->path(), path);
    // Row4 is rows()[3]; its single fragment names the place the table came from.
    EXPECT_EQ(table->rows()[3].fragments, std::vector<std::string>{std::string("Only_") + c.read});
    // The selection carries the file that made it, for the job's log.
    auto settings = std::make_unique<DownloadSettings>();
    // The name matches no row, so the fallback is taken; the table's path is still written into
    // the settings.
    table->Select(*settings, "Tessel_M1", false);
    EXPECT_EQ(settings->model_table_path, path);
  }
}

}  // namespace
}  // namespace torvane
