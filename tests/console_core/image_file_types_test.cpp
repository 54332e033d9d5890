// The OPEN dialog's file types in each window's filter form, and the list
// against what the station makes of the files it offers.
#include "console_core/image_file_types.h"

#include <gtest/gtest.h>

#include <string>

namespace torvane::console {
namespace {

TEST(ImageFileTypesTest, EachWindowsFilterForm) {
  const ImageFileType types[] = {
      {"Text", "*.txt", std::nullopt},
      {"Two Kinds", "*.a *.bb", std::nullopt},
  };
  EXPECT_EQ(QtFileFilter(types), "Text (*.txt);;Two Kinds (*.a *.bb)");
  // Written out with its NULs: a literal would end at the first.
  const std::string win32 = std::string("Text (*.txt)") + '\0' + "*.txt" + '\0' + "Two Kinds (*.a;*.bb)" + '\0' +
                            "*.a;*.bb" + '\0' + '\0';
  EXPECT_EQ(Win32FileFilter(types), win32);
}

// A file picked under a type is read in that type's format: the list cannot
// offer "Intel HEX" for names the station reads as S-records.
TEST(ImageFileTypesTest, EveryPatternNamesFilesOfItsFormat) {
  for (const ImageFileType& type : kImageFileTypes) {
    if (!type.format) continue;
    std::size_t from = 0;
    while (from < type.patterns.size()) {
      std::size_t blank = type.patterns.find(' ', from);
      if (blank == std::string_view::npos) blank = type.patterns.size();
      const std::string_view pattern = type.patterns.substr(from, blank - from);
      from = blank + 1;
      ASSERT_EQ(pattern.substr(0, 2), "*.") << type.name;
      const std::string name = "fw" + std::string(pattern.substr(1));
      EXPECT_EQ(ImageFormatOf(name, false), *type.format) << type.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace torvane::console
