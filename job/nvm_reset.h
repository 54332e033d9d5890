#pragma once
// The handset NVM full reset that ends a successful job when the worker's
// "Power Control" option is on. The worker has closed its download link and
// done the power hand-shake before it calls this; the service link provides
// the implementation.

namespace torvane {

class CTorvaneThread;

class NvmReset {
 public:
  virtual ~NvmReset() = default;
  // On the worker's thread, over the worker's service port settings (COM
  // number of the slot, 38400 baud). True when the handset confirmed the
  // reset; the worker reports false as ERR_NVMFULLRESET.
  virtual bool NvmFullResetAfterDownload(CTorvaneThread& worker) = 0;
};

}  // namespace torvane
