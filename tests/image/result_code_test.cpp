/*
 * Checks the three text helpers for result codes against fixed tables. ResultCodeName writes the
 * log name either into a caller buffer of kResultCodeNameSize or into a per-thread buffer.
 * ResultOperatorText gives the operator's text and takes a COM port number, and ResultCodeSymbol
 * gives the script name. The tables show that the three texts are kept apart: codes 32, 36, 40 and
 * 42 have an operator text, yet their log name is still "Unknown error: N".
 */
#include "image/result_code.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

struct CodeCase {
  ResultCode code;
  const char* name;
  const char* operator_text;
};

TEST(ResultCode, NamesAndOperatorTexts) {
  // Operator texts carry one blank on each side and end in '!'. A code without its own text, such
  // as 41, 49 or 101, reads " ERR_UNKNOWN(n)! " with the code in decimal.
  const CodeCase cases[] = {
      {0, "SUCCESS", " ERR_UNKNOWN(0)! "},
      {1, "ERR_NOMEM", " OUT OF MEMORY! "},
      {3, "ERR_ABORT", " ERR_UNKNOWN(3)! "},
      {5, "ERR_PROTOCOL", " MISSING/UNEXPECTED DATA FROM MS! "},
      {13, "ERR_CRC", " INVALID CRC! "},
      {17, "ERR_BAD_SREC_FILE", " BAD SRE/S3 FILE! "},
      {26, "ERR_UNKOWN_HW", " ERR_UNKOWN_HW! "},
      {27, "ERR_WRONG_FLASHLOADER", " ERR_WRONG_FLASHLOADER! "},
      {28, "ERR_BAD_CMDLINE", " ERR_WRONG_FLASHLOADER! "},
      {31, "ERR_BAD_PARAMS", " ERR_BAD_PARAMS! "},
      {32, "Unknown error: 32", " ERR_CLOSE_SECTOR! "},
      {36, "Unknown error: 36", " ERR_SYNC! "},
      {40, "Unknown error: 40", " ERR_SEND_DATA2! "},
      {41, "Unknown error: 41", " ERR_UNKNOWN(41)! "},
      {42, "Unknown error: 42", " ERR_NVMFULLRESET! "},
      {49, "Unknown error: 49", " ERR_UNKNOWN(49)! "},
      {100, "ERR_UNKNOWN", " ERR_UNKNOWN(100)! "},
      {101, "Unknown error: 101", " ERR_UNKNOWN(101)! "},
  };
  for (const CodeCase& c : cases) {
    char buffer[kResultCodeNameSize];
    EXPECT_STREQ(ResultCodeName(c.code, buffer), c.name) << c.code;
    // The port number 7 appears in none of these texts; only code 50 uses it, as the next test
    // shows.
    EXPECT_EQ(ResultOperatorText(c.code, 7), c.operator_text) << c.code;
  }
}

TEST(ResultCode, PortOpenFailureNamesTheComPort) {
  // Code 50 puts the port number into the text, so port 12 gives "ERR_COM12 OPEN". Unlike the
  // other texts, it has no closing '!' or blank.
  EXPECT_EQ(ResultOperatorText(50, 12), " ERR_COM12 OPEN");
  char buffer[kResultCodeNameSize];
  EXPECT_STREQ(ResultCodeName(50, buffer), "Unknown error: 50");
}

// Scripts get a name for every code a step returns; the log names stay as the
// port logs have always shown them.
TEST(ResultCode, SymbolsNameEveryCodeInUse) {
  const struct {
    ResultCode code;
    const char* symbol;
  } cases[] = {
      {0, "SUCCESS"},          {13, "ERR_CRC"},          {32, "ERR_CLOSE_SECTOR"},  {35, "ERR_SEND_DATA"},
      {36, "ERR_SYNC"},        {40, "ERR_SEND_DATA2"},   {41, "Unknown error: 41"}, {42, "ERR_NVMFULLRESET"},
      {49, "Unknown error: 49"}, {50, "ERR_COM_OPEN"},   {100, "ERR_UNKNOWN"},      {101, "Unknown error: 101"},
  };
  // ResultCodeSymbol names codes that ResultCodeName leaves unknown: 36 is ERR_SYNC here but
  // "Unknown error: 36" by name, and 50 is ERR_COM_OPEN. A code with no symbol falls back to the
  // same "Unknown error: n" text.
  for (const auto& c : cases) EXPECT_EQ(ResultCodeSymbol(c.code), c.symbol) << c.code;
  char buffer[kResultCodeNameSize];
  EXPECT_STREQ(ResultCodeName(36, buffer), "Unknown error: 36");
}

TEST(ResultCode, NameIntoCallerBufferAndLongestNameFits) {
  char buffer[kResultCodeNameSize];
  // 0xFFFFFFFF has the longest decimal form, 10 digits, so "Unknown error: 4294967295" (25
  // characters plus the terminator) must fit in kResultCodeNameSize. The call returns the buffer
  // it was given.
  EXPECT_EQ(ResultCodeName(0xFFFFFFFFu, buffer), buffer);
  EXPECT_STREQ(buffer, "Unknown error: 4294967295");
}

TEST(ResultCode, NameWithoutBufferIsPerThread) {
  // Each thread's text stays its own while others format theirs.
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      // Each thread formats its own code, 200 to 207, so a buffer shared between threads would
      // show another thread's number and be counted as bad.
      const ResultCode code = 200 + static_cast<ResultCode>(t);
      const std::string expected = "Unknown error: " + std::to_string(code);
      for (int i = 0; i < 2000; ++i) {
        const char* text = ResultCodeName(code);
        if (expected != text) ++bad[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread writes only its own slot of bad, and the counts are read only after every join.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[static_cast<std::size_t>(t)], 0);
}

}  // namespace
}  // namespace torvane
