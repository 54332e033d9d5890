#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace torvane {
namespace {

// Each maximal part of an ill-formed sequence becomes one U+FFFD, as the
// web's decoders (and Python's "replace") have it; valid text is left alone.
TEST(ValidUtf8, ReplacesWhatIsNoUtf8AndKeepsTheRest) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Tessel_M1", "Tessel_M1"},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF\xFE", r + r},
      {"Tessel_Caf\xE9", "Tessel_Caf" + r},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Cut short: one replacement for what was there.
      {"\xE2\x82", r},
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      // Lone continuation bytes, each on its own.
      {"\x80\xBF", r + r},
      // Overlong forms, surrogates and values past U+10FFFF, byte by byte.
      {"\xC0\xAF", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5", r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.out) << testing::PrintToString(c.in);
    // Once is enough: the result is valid and stays as it is.
    EXPECT_EQ(ValidUtf8(c.out), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace torvane
