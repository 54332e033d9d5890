#pragma once
// Byte I/O on the PC's port space, for the ISA digital I/O board (0x300 to
// 0x306). Whether a program may reach ports directly depends on the system:
// on Linux a process with the right to /dev/port (root) may; on Windows of
// the NT family a program may not without a driver of its own, which is why
// the ISA board is refused there.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torvane {

class PortIo {
 public:
  virtual ~PortIo() = default;
  // True when In and Out reach the ports.
  virtual bool Available() const = 0;
  // While not Available(): why, in words for the operator, with the
  // system's reason where it gave one. Empty while Available().
  virtual std::string problem() const { return {}; }
  // 0xFF when the port cannot be read.
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// Where Linux offers the port space as a file.
inline constexpr char kPortDevice[] = "/dev/port";

// The system's direct port access: the port device `device` on Linux (one
// byte per port at the port's offset; another file stands in for tests); on
// Windows none, whatever `device` names.
std::unique_ptr<PortIo> OpenSystemPortIo(const std::string& device = kPortDevice);

// A port space in memory for tests and the simulated fixture: inputs are
// set from outside, every write is recorded.
class SimulatedPortIo : public PortIo {
 public:
  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  bool Available() const override { return true; }
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  void Set(std::uint16_t port, std::uint8_t value);
  std::vector<Write> writes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint16_t, std::uint8_t> ports_;
  std::vector<Write> writes_;
};

}  // namespace torvane
