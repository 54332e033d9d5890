#pragma once
// One open handle on the card driver. The library opens a handle for the
// search and one per card, and sends every request of wd_records.h through
// it. Backends: the driver device on Windows (wd_device_win32.cpp), the
// kernel's PCI devices on Linux (sysfs_driver_posix.cpp), and the simulated
// driver (simulated_driver.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamarin {

class WdDriver {
 public:
  virtual ~WdDriver() = default;
  // False when the driver is not there (or not reachable).
  virtual bool Open() = 0;
  // Sends request `code` with its record of `size` bytes, which the driver
  // reads and fills in place; results it writes through an offset in the
  // record land behind the record (wd_records.h). False when the driver
  // refused the request or the handle is not open.
  virtual bool Control(std::uint32_t code, void* record, std::uint32_t size) = 0;
  // Closing releases whatever the handle still has registered.
  virtual void Close() = 0;
};

// Makes a new, not yet opened handle of one backend.
using WdDriverFactory = std::function<std::unique_ptr<WdDriver>()>;

// The card driver of this platform: the driver device on Windows, the
// kernel's PCI devices under /sys/bus/pci/devices on Linux.
WdDriverFactory PlatformDriverFactory();

// The kernel's PCI devices under `root` (a directory of device directories
// named like "0000:03:04.0"); nothing where there is no such interface.
std::optional<WdDriverFactory> SysfsDriverFactory(const std::string& root);

}  // namespace tamarin
