/*
 * Opens a pseudo-terminal master on construction and keeps its slave's path, so code under test
 * opens the slave while the test reads and writes the master; CloseMaster or the destructor closes
 * the master.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace torvane::test {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // ptsname is only asked once grantpt and unlockpt have both succeeded; any failure leaves
  // slave_path_ empty, and ok() is then false even with an open master.
  if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
    const char* name = ::ptsname(master_);
    if (name) slave_path_ = name;
  }
}

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // Setting -1 keeps the destructor and a second CloseMaster from closing the descriptor again.
  master_ = -1;
}

bool PtyPair::Write(const std::string& bytes) {
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string PtyPair::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    // At most count - out.size() bytes are read, so extra bytes stay queued for the next Read; a
    // poll timeout, poll error or read of zero returns what has come so far.
    const ssize_t n = ::read(master_, buf, std::min(sizeof(buf), count - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace torvane::test
