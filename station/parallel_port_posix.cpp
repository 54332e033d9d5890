#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "station/parallel_port.h"

namespace torvane {

namespace {

// The kernel's parallel-port device: claimed once, then the data and
// control registers are written by request. Needs read and write access to
// the device (the lp group on Debian).
class PpdevParallelPort : public ParallelPort {
 public:
  explicit PpdevParallelPort(const std::string& device) : fd_(::open(device.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) {
      problem_ = "cannot open the printer port " + device + ": " + std::strerror(errno);
      if (errno == EACCES) problem_ += " (it needs read and write access: the lp group on Debian)";
    } else if (::ioctl(fd_, PPCLAIM) != 0) {
      problem_ = "cannot claim the printer port " + device + ": " + std::strerror(errno);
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
  std::string problem() const override { return problem_; }
  void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) override {
    if (fd_ < 0) return;
    unsigned char byte = value;
    if (port == kParallelPortData) ::ioctl(fd_, PPWDATA, &byte);
    if (port == kParallelPortControl) ::ioctl(fd_, PPWCONTROL, &byte);
  }

 private:
  int fd_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<ParallelPort> OpenSystemParallelPort(const std::string& device) {
  return std::make_unique<PpdevParallelPort>(device.empty() ? "/dev/parport0" : device);
}

}  // namespace torvane
