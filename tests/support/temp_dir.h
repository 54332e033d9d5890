#pragma once
// A scratch directory that lives as long as the test: a program directory,
// a place for generated images, port maps and port logs.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace torvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::filesystem::path& path() const { return path_; }
  // The directory as a program directory: ends with the separator (empty
  // when it could not be made).
  std::string dir() const;

  // Writes `text` as file `name` and returns the file's path.
  std::string Write(const std::string& name, std::string_view text) const;
  // Writes "ports.map" with one COM<n>=<device> line per entry.
  void WritePortMap(const std::map<unsigned, std::string>& entries) const;
  // Copies a station's program files from `data_dir` (the tests'
  // TORVANE_TEST_DATA_DIR): the platform definitions, the chip types, the
  // two loaders and the model table.
  void CopyProgramFiles(const std::string& data_dir) const;
  // The whole file `name`; empty when it does not read.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace torvane::test
