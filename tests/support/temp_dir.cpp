/*
 * Creates a uniquely named directory under the system temp directory and removes it with
 * everything in it at destruction. The other methods write, copy, read and check files inside it.
 * On failure path_ stays empty, which path() and dir() report.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>

namespace torvane::test {

TempDir::TempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // With no temp directory, path_ stays empty and the destructor removes nothing.
  if (ec) return;
  // create_directory reports a name that is taken, so a collision with a
  // parallel test only costs another draw (Windows has no mkdtemp).
  std::random_device seed;
  std::mt19937_64 draw(seed());
  // A name that already exists makes create_directory return false without an error, so only that
  // case draws again; a real error stops at once, and after 100 taken names path_ stays empty.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("torvane-test-" + std::to_string(draw()));
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::dir() const {
  // For example "/tmp/torvane-test-42" gives "/tmp/torvane-test-42/" on POSIX, ready to have file
  // names appended.
  return path_.empty() ? std::string() : path_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
}

std::string TempDir::Write(const std::string& name, std::string_view text) const {
  const std::string file = (path_ / name).string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when its path is returned; a failed write goes unreported.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

void TempDir::WritePortMap(const std::map<unsigned, std::string>& entries) const {
  std::string text = "[Ports]\n";
  // std::map keeps keys sorted, so {3:"a", 1:"b"} gives "[Ports]\nCOM1=b\nCOM3=a\n".
  for (const auto& [com, device] : entries) text += "COM" + std::to_string(com) + "=" + device + "\n";
  Write("ports.map", text);
}

void TempDir::CopyProgramFiles(const std::string& data_dir) const {
  for (const char* name : {"platformTessel.def", "flash.types", "flash_forMarl.types", "flash_forTansy.types",
                           "flash_forYarrow.types", "setuploader.s3", "flashloader.s3", "handsetModels.def"}) {
    // data_dir is joined by plain string concatenation, so it must end with a separator; copy_file
    // without an error code throws if a source file is missing or the target already exists.
    std::filesystem::copy_file(data_dir + name, path_ / name);
  }
}

std::string TempDir::ReadFile(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  // A file that does not open reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

}  // namespace torvane::test
