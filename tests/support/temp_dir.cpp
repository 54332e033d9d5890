#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace torvane::test {

TempDir::TempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::string templ = (base / "torvane-test-XXXXXX").string();
  if (::mkdtemp(templ.data())) path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::dir() const { return path_.empty() ? std::string() : path_.string() + "/"; }

std::string TempDir::Write(const std::string& name, std::string_view text) const {
  const std::string file = (path_ / name).string();
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

void TempDir::WritePortMap(const std::map<unsigned, std::string>& entries) const {
  std::string text = "[Ports]\n";
  for (const auto& [com, device] : entries) text += "COM" + std::to_string(com) + "=" + device + "\n";
  Write("ports.map", text);
}

std::string TempDir::ReadFile(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

}  // namespace torvane::test
