/*
 * Checks that ProfileFile reads profile text the way the Windows profile functions do: sections
 * and keys match without case, a key's first value is kept, and a repeated section merges into the
 * first. Other tests check that values are cut to a buffer length, that names are made valid UTF-8
 * while values keep their bytes, and that a missing file reads as empty.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

TEST(ProfileFile, WindowsProfileSemantics) {
  const ProfileFile file = ProfileFile::Parse(
      "stray=ignored\r\n"
      "; comment\r\n"
      "[Alpha]\r\n"
      "  Key = first value  \r\n"
      "key=second\r\n"
      "Empty=\r\n"
      "Quoted=\" padded \"\r\n"
      "no equals sign\r\n"
      "[ beta ]\n"
      "X=1\n"
      "[ALPHA]\n"
      "Other=from repeat\n"
      "Key=third\n");
  // The repeated [ALPHA] adds no second name, and the spaces inside "[ beta ]" are trimmed.
  EXPECT_EQ(file.SectionNames(), (std::vector<std::string>{"Alpha", "beta"}));
  // "key=second" and "Key=third" add no names, since the first spelling of a key stays, and the
  // line without "=" is dropped.
  EXPECT_EQ(file.KeyNames("alpha"), (std::vector<std::string>{"Key", "Empty", "Quoted", "Other"}));
  EXPECT_TRUE(file.KeyNames("Gamma").empty());
  EXPECT_EQ(file.GetString("alpha", "KEY", "d"), "first value");
  EXPECT_EQ(file.GetString("Alpha", "Other", "d"), "from repeat");
  EXPECT_EQ(file.GetString("Alpha", "Empty", "d"), "");
  EXPECT_EQ(file.GetString("Alpha", "Quoted", "d"), " padded ");
  EXPECT_EQ(file.GetString("Alpha", "Missing", "d"), "d");
  EXPECT_EQ(file.GetString("Gamma", "Key", "dflt"), "dflt");
  EXPECT_EQ(file.GetString("BETA", "x", ""), "1");
  // "stray" comes before any section header, so no section holds it.
  EXPECT_EQ(file.GetString("Alpha", "stray", "none"), "none");
}

TEST(ProfileFile, ValuesAreCutToTheBufferLength) {
  const std::string long_value(300, 'v');
  const ProfileFile file = ProfileFile::Parse("[S]\nK=" + long_value + "\n");
  // With no length given, the 300-byte value comes back at kDefaultValueLength bytes; with 10, it
  // comes back as its first 10.
  EXPECT_EQ(file.GetString("S", "K", "").size(), ProfileFile::kDefaultValueLength);
  EXPECT_EQ(file.GetString("S", "K", "", 10), std::string(10, 'v'));
}

// A file written in an 8-bit code page: its names become valid UTF-8 (and
// are found by the repaired name), its values keep their bytes, as a path
// must.
TEST(ProfileFile, NamesAreMadeValidUtf8AndValuesKeepTheirBytes) {
  const ProfileFile file = ProfileFile::Parse("[Tessel_Caf\xE9]\nL\xE4nge=7\nLoader=lader_f\xFCr.s3\n");
  EXPECT_EQ(file.SectionNames(), std::vector<std::string>{"Tessel_Caf\xEF\xBF\xBD"});
  EXPECT_EQ(file.KeyNames("Tessel_Caf\xEF\xBF\xBD"), (std::vector<std::string>{"L\xEF\xBF\xBDnge", "Loader"}));
  // The lowercased section name still matches the repaired one, while the value keeps its raw \xFC
  // byte.
  EXPECT_EQ(file.GetString("tessel_caf\xEF\xBF\xBD", "Loader", ""), "lader_f\xFCr.s3");
}

TEST(ProfileFile, MissingFileReadsAsEmpty) {
  test::TempDir dir;
  const ProfileFile missing = ProfileFile::Load(dir.dir() + "absent.def");
  EXPECT_FALSE(missing.loaded());
  EXPECT_TRUE(missing.SectionNames().empty());
  EXPECT_EQ(missing.GetString("S", "K", "default"), "default");
  // This file ends without a newline, and its last line is still read.
  const ProfileFile present = ProfileFile::Load(dir.Write("x.def", "[S]\nK=v"));
  EXPECT_TRUE(present.loaded());
  EXPECT_EQ(present.GetString("S", "K", ""), "v");
}

}  // namespace
}  // namespace torvane
