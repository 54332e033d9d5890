#pragma once
// The handset NVM full reset that ends a successful job when the worker's
// "Power Control" option is on. The worker has closed its download link and
// done the power hand-shake before it calls this; the service link provides
// the implementation.

#include <cstdint>
#include <string>

namespace torvane {

class WorkerContext;

// Where the NVM reset talks to the handset: the slot's own port at the
// service rate, the device the download link used: the device path when the
// port was named by one, else the COM number resolved through the program
// directory's port map.
struct ServicePortSettings {
  std::uint32_t com_number = 0;
  std::string device;  // set for a port named by its path: opened as it is
  std::uint32_t baud = 38400;
  std::string program_dir;  // empty: the program's own directory
};

class NvmReset {
 public:
  virtual ~NvmReset() = default;
  // On the worker's thread, over the worker's service port settings. True
  // when the handset confirmed the reset; the worker reports false as
  // ERR_NVMFULLRESET.
  virtual bool NvmFullResetAfterDownload(WorkerContext& worker, const ServicePortSettings& port) = 0;
};

}  // namespace torvane
