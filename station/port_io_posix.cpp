#include <fcntl.h>
#include <unistd.h>

#include "station/port_io.h"

namespace torvane {

namespace {

// /dev/port: one byte per port at the port's offset. Needs the right to
// raw I/O (root, or the capability); without it the board is not there.
class DevPortIo : public PortIo {
 public:
  DevPortIo() : fd_(::open("/dev/port", O_RDWR | O_CLOEXEC)) {}
  ~DevPortIo() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Available() const override { return fd_ >= 0; }
  std::uint8_t In(std::uint16_t port) override {
    std::uint8_t value = 0xFF;
    if (fd_ < 0 || ::pread(fd_, &value, 1, port) != 1) return 0xFF;
    return value;
  }
  void Out(std::uint16_t port, std::uint8_t value) override {
    if (fd_ >= 0) (void)::pwrite(fd_, &value, 1, port);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<PortIo> OpenSystemPortIo() { return std::make_unique<DevPortIo>(); }

}  // namespace torvane
