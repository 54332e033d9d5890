#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/text.h"
#include "station/port_io.h"

namespace torvane {

namespace {

// The port device: one byte per port at the port's offset. Needs the right
// to raw I/O (root, or the capability); without it the board is not there.
class DevPortIo : public PortIo {
 public:
  explicit DevPortIo(std::string device)
      : device_(std::move(device)),
        fd_(::open(device_.c_str(), O_RDWR | O_CLOEXEC)),
        open_error_(fd_ < 0 ? errno : 0) {}
  ~DevPortIo() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Available() const override { return fd_ >= 0; }
  std::string problem() const override;
  std::uint8_t In(std::uint16_t port) override {
    std::uint8_t value = 0xFF;
    if (fd_ < 0 || ::pread(fd_, &value, 1, port) != 1) return 0xFF;
    return value;
  }
  void Out(std::uint16_t port, std::uint8_t value) override {
    if (fd_ >= 0) (void)::pwrite(fd_, &value, 1, port);
  }

 private:
  std::string device_;
  int fd_;
  int open_error_;  // errno of the open, kept for problem()
};

// Advice that fits the reason: running as root cannot help a system whose
// kernel (or container) offers no port device at all.
std::string DevPortIo::problem() const {
  if (fd_ >= 0) return {};
  const char* reason = std::strerror(open_error_);
  switch (open_error_) {
    case ENOENT:
      return Format("no %s on this system (%s: the kernel offers no port I/O device here)", device_.c_str(), reason);
    case ENODEV:
    case ENXIO:
      return Format("%s does not open (%s: the kernel offers no port I/O device here)", device_.c_str(), reason);
    case EACCES:
    case EPERM:
      return Format("%s does not open (%s); only root may open it (run as root, e.g. with sudo)", device_.c_str(),
                    reason);
    default:
      return Format("%s does not open (%s)", device_.c_str(), reason);
  }
}

}  // namespace

std::unique_ptr<PortIo> OpenSystemPortIo(const std::string& device) { return std::make_unique<DevPortIo>(device); }

}  // namespace torvane
