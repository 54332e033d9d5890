#pragma once
// The printer port's registers as the supply relay latch uses them: the data
// register (base, 0x378) and the control register (base + 2, 0x37A),
// written a byte at a time through DlPortWritePortUchar.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torvane {

inline constexpr std::uint16_t kParallelPortData = 0x378;
inline constexpr std::uint16_t kParallelPortControl = 0x37A;

class ParallelPort {
 public:
  virtual ~ParallelPort() = default;
  virtual bool Available() const = 0;
  // Why the port cannot be used (the device and the system's reason), one
  // line; empty while it is available.
  virtual std::string problem() const { return {}; }
  // The port-access driver's byte write; ports other than the data and
  // control registers are ignored.
  virtual void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) = 0;
};

// The system's parallel port: on Linux the kernel's parallel-port device
// (`device`, default /dev/parport0) with its data and control requests; on
// Windows the port-access driver's library when installed.
std::unique_ptr<ParallelPort> OpenSystemParallelPort(const std::string& device);

// Records every write and keeps the registers, for tests and the simulated
// fixture.
class SimulatedParallelPort : public ParallelPort {
 public:
  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  bool Available() const override { return true; }
  void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) override;
  std::vector<Write> writes() const;
  // The latch byte last written for the group of slots 1-4 (0) or 5-8 (1):
  // the data byte that the following control write latched.
  std::uint8_t latch(int group) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  std::uint8_t data_ = 0xFF;
  std::uint8_t latches_[2] = {0xFF, 0xFF};
};

}  // namespace torvane
