#pragma once
// The driver side of an in-memory serial line: every setting is taken and
// kept, nothing is purged or closed. A fake far end derives from it and
// supplies the bytes (Read) and takes them (Write).

#include "platform/serial_device.h"

namespace torvane::test {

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

}  // namespace torvane::test
