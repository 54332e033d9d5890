#pragma once
// The driver side of a serial line whose far end is played in the same
// process (a test's flash loader, a fuzz target's byte stream): every
// setting is taken and kept, nothing is purged or closed. The far end
// derives from it and supplies the bytes (Read) and takes them (Write).

#include "platform/serial_device.h"

namespace torvane {

class MemorySerialDevice : public SerialDevice {
 public:
  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }
  bool GetLineSettings(SerialLineSettings* settings) override {
    *settings = line_;
    return true;
  }
  bool SetLineSettings(const SerialLineSettings& settings) override {
    line_ = settings;
    return true;
  }
  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return true;
  }
  void Purge(bool, bool, bool) override {}
  void ClearError() override {}
  void Close() override {}

 protected:
  const SerialTimeouts& timeouts() const { return timeouts_; }

 private:
  SerialLineSettings line_;
  SerialTimeouts timeouts_;
};

}  // namespace torvane
