#include "station/port_io.h"

namespace torvane {

namespace {

// The NT family refuses port instructions in a program; the ISA board is
// reported as unusable there.
class NoPortIo : public PortIo {
 public:
  bool Available() const override { return false; }
  std::string problem() const override {
    return "Windows lets no program reach the ports directly without a port-access driver";
  }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
};

}  // namespace

std::unique_ptr<PortIo> OpenSystemPortIo(const std::string&) { return std::make_unique<NoPortIo>(); }

}  // namespace torvane
