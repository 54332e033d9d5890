/*
 * Reads and writes one string value under the current user's registry key. It converts between the
 * registry's UTF-16 and the callers' UTF-8 with Narrow and Widen. Each call opens the key, does
 * its work and closes it again, so no handle is held between calls.
 */
#include "console_win32/profile_registry.h"

#include <windows.h>

#include "console_win32/wide_text.h"

namespace torvane::console::win32 {

namespace {

constexpr const wchar_t* kProfileKey = L"Software\\Torvane\\torvane\\WinTorvane_GPRS";
constexpr const wchar_t* kProfileValue = L"SREPath";

}  // namespace

std::string ReadRememberedFlashFile() {
  HKEY key = nullptr;
  // A missing or unreadable key is not an error: the reader simply answers with an empty path.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProfileKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring value;
  // The first query asks only for the size in bytes; a value of any type other than REG_SZ leaves
  // the result empty.
  if (RegQueryValueExW(key, kProfileValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
    // One character more than the reported size gives room for a terminator that the stored bytes
    // may lack; for example, 10 bytes give a buffer of 6 characters.
    value.resize(bytes / sizeof(wchar_t) + 1);
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, kProfileValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      // The stored string may or may not carry its terminator.
      value.resize(size / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
    } else {
      value.clear();
    }
  }
  RegCloseKey(key);
  return Narrow(value);
}

bool WriteRememberedFlashFile(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kProfileKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring value = Widen(path);
  // The byte count includes the terminating null of the UTF-16 string.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const bool ok = RegSetValueExW(key, kProfileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
                  ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace torvane::console::win32
