#pragma once
// What the fuzz targets share: a trace sink that takes every trace text and
// drops it, so the readers format their "SRE line" and "Platform:" lines from
// the damaged input exactly as they do under --trace; and a scratch directory
// for the readers that read only by path.

#include <stdlib.h>  // mkdtemp

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/trace.h"

namespace torvane::fuzz {

class DiscardingTraceSink : public TraceSink {
 public:
  DiscardingTraceSink() { SetTraceSink(this); }
  ~DiscardingTraceSink() override { SetTraceSink(nullptr); }
  DiscardingTraceSink(const DiscardingTraceSink&) = delete;
  DiscardingTraceSink& operator=(const DiscardingTraceSink&) = delete;
  void Write(std::string_view) override {}
};

// A private directory, removed when the process ends normally. Each run
// rewrites the same files in it, thousands of times a second: on a disk
// file system every rewrite of a truncated file may wait for the disk, so
// shared memory is preferred where there is some (TMPDIR still wins).
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (Base() / "torvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory as a program directory: ends with the separator.
  std::string dir() const { return path_.string() + "/"; }

  // Writes `size` bytes to `name` in the directory and returns its path.
  // A file that cannot be written ends the process: every later run would
  // read stale input.
  std::string Write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string file = (path_ / name).string();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
      std::perror(file.c_str());
      std::abort();
    }
    return file;
  }

 private:
  static std::filesystem::path Base() {
    std::error_code ec;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path path_;
};

// Ends the run as a crash with `what` when a reader broke its own contract.
inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

}  // namespace torvane::fuzz
