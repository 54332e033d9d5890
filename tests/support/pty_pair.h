#pragma once
// A pseudo-terminal pair whose slave stands in for a COM port; the test plays
// the far end on the master.

#include <chrono>
#include <cstddef>
#include <string>

namespace torvane::test {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }

  // The far end goes away (a simulator that stopped, an unplugged adapter).
  void CloseMaster();
  const std::string& slave_path() const { return slave_path_; }

  // The far end writes; true when every byte went.
  bool Write(const std::string& bytes);

  // The far end reads until `count` bytes have come or `timeout` passed.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout);

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace torvane::test
