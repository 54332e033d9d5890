#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "station/parallel_port.h"

namespace torvane {

namespace {

// The kernel's parallel-port device: claimed once, then the data and
// control registers are written by request. Needs read and write access to
// the device (the lp group on Debian).
class PpdevParallelPort : public ParallelPort {
 public:
  explicit PpdevParallelPort(const std::string& device) : fd_(::open(device.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && ::ioctl(fd_, PPCLAIM) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PpdevParallelPort() override {
    if (fd_ < 0) return;
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
  }
  bool Available() const override { return fd_ >= 0; }
  void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) override {
    if (fd_ < 0) return;
    unsigned char byte = value;
    if (port == kParallelPortData) ::ioctl(fd_, PPWDATA, &byte);
    if (port == kParallelPortControl) ::ioctl(fd_, PPWCONTROL, &byte);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ParallelPort> OpenSystemParallelPort(const std::string& device) {
  return std::make_unique<PpdevParallelPort>(device.empty() ? "/dev/parport0" : device);
}

}  // namespace torvane
