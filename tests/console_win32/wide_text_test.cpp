#include "console_win32/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "console_win32/profile_registry.h"

namespace torvane::console::win32 {
namespace {

// A name no single-code-page system can write: Korean, Thai and Devanagari.
const std::wstring kForeignName = L"정보-ก-क.s3";

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, n);
}

TEST(WideTextTest, Utf8BothWays) {
  const std::string utf8 = "Torvane \xEC\xA0\x95\xEB\xB3\xB4(&A)...";
  EXPECT_EQ(Widen(utf8), L"Torvane 정보(&A)...");
  EXPECT_EQ(Narrow(Widen(utf8)), utf8);
  EXPECT_EQ(Widen(""), L"");
}

// The core opens the file by the name AnsiPathFor gives; that name must
// open the very file the operator chose.
TEST(WideTextTest, AnsiPathOpensTheChosenFile) {
  const std::wstring path = TempFolder() + L"torvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" + kForeignName;
  const std::string content = "S0030000FC\r\n";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);

  const std::optional<std::string> native = AnsiPathFor(path);
  ASSERT_TRUE(native.has_value());
  HANDLE opened = CreateFileA(native->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << *native;
  char buffer[64] = {};
  DWORD read = 0;
  ReadFile(opened, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(opened);
  DeleteFileW(path.c_str());
  EXPECT_EQ(std::string(buffer, read), content);

  // A plain name is passed on as it is.
  EXPECT_EQ(AnsiPathFor(L"C:\\Station\\image.s3"), std::optional<std::string>("C:\\Station\\image.s3"));
}

TEST(WideTextTest, NoAnsiPathForAMissingFileOfAForeignName) {
  // Without the file there is no short name; only a system whose code page
  // writes every character (UTF-8) has a name for it.
  UINT acp = GetACP();
  if (acp == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8";
  EXPECT_FALSE(AnsiPathFor(TempFolder() + L"missing-" + kForeignName).has_value());
}

TEST(WideTextTest, RememberedFlashFileRoundTrip) {
  const std::string before = ReadRememberedFlashFile();
  const std::string path = "D:\\Images\\\xEC\xA0\x95\xEB\xB3\xB4\\fw 1.63.s3";
  ASSERT_TRUE(WriteRememberedFlashFile(path));
  EXPECT_EQ(ReadRememberedFlashFile(), path);
  // What this account remembered before stays remembered.
  if (!before.empty()) {
    WriteRememberedFlashFile(before);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Torvane\\torvane\\WinTorvane_GPRS", L"SREPath");
  }
}

}  // namespace
}  // namespace torvane::console::win32
