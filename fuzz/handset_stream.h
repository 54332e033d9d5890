#pragma once
// The handset's side of a download link played back from fuzz input: a
// serial device that reads a fixed byte stream and takes every write, and a
// worker context around a link on it that drops every log line once it is
// formatted.
//
// A stream that is used up ends the run with HandsetSilent instead of
// letting the loader wait out its time-outs (seconds each) on a silent line:
// the bytes decide every path, and a wait that ends without them only times
// out.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loader/download_link.h"
#include "loader/loader_crc.h"
#include "loader/worker_context.h"
#include "platform/memory_serial_device.h"
#include "platform/serial_device.h"

namespace torvane::fuzz {

struct HandsetSilent {};

class PlaybackDevice : public MemorySerialDevice {
 public:
  explicit PlaybackDevice(const std::vector<std::uint8_t>& stream) : stream_(stream) {}

  bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) override {
    if (length > 0 && next_ == stream_.size()) throw HandsetSilent{};
    const std::size_t n = std::min(length, stream_.size() - next_);
    if (n > 0) std::memcpy(buffer, stream_.data() + next_, n);
    next_ += n;
    *count = n;
    *failed = false;
    return true;
  }
  bool Write(const void*, std::size_t length, std::size_t* count, bool* failed) override {
    *count = length;
    *failed = false;
    return true;
  }

 private:
  const std::vector<std::uint8_t>& stream_;
  std::size_t next_ = 0;
};

class PlaybackHost : public WorkerContext {
 public:
  static constexpr std::uint32_t kComNumber = 5;
  static constexpr std::uint32_t kBaud = 115200;

  // `stream` must outlive the host.
  explicit PlaybackHost(const std::vector<std::uint8_t>& stream) {
    link_.SetDeviceOpener([&stream](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<PlaybackDevice>(stream);
    });
    opened_ = link_.Open(kComNumber, kBaud);
  }
  ~PlaybackHost() override { link_.Close(); }

  bool opened() const { return opened_; }
  DownloadLink& link() override { return link_; }
  void WriteLine(std::string_view) override {}
  void PortLogOnly(std::string_view) override {}
  void ViewOnly(std::string_view) override {}
  bool AbortRequested() const override { return false; }
  bool SleepUnlessStopped(std::chrono::milliseconds) override { return false; }
  std::uint32_t com_number() const override { return kComNumber; }
  std::uint32_t slot_index() const override { return 0; }
  void PostProgress(std::uint32_t) override {}
  void PostStage(JobStage) override {}
  void PostNvmPhase(NvmPhase) override {}
  void PostFailure(ResultCode) override {}
  // The hand-over's own rate: no baud change, whose settling pause would
  // cost most of a run.
  std::uint32_t target_baud() const override { return kBaud; }
  bool old_jig() const override { return false; }
  void SwitchSupplyOn() override {}

 private:
  DownloadLink link_;
  bool opened_ = false;
};

// Builds the handset's byte stream from pieces: two header bytes (bit 7 of
// the first set: a sealed block; the other 15 bits: the piece's length),
// then the piece. A plain piece goes out as it is; a sealed one as its
// length, its bytes and their loader CRC, the shape of every reply body and
// message block, so that the fuzzer reaches what lies behind the CRC checks.
inline std::vector<std::uint8_t> HandsetStream(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  const auto put_le32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const bool sealed = (data[pos] & 0x80) != 0;
    const std::size_t wanted = static_cast<std::size_t>((data[pos] & 0x7F) << 8 | data[pos + 1]);
    pos += 2;
    const std::size_t n = std::min(wanted, size - pos);
    if (sealed) put_le32(static_cast<std::uint32_t>(n));
    out.insert(out.end(), data + pos, data + pos + n);
    if (sealed) put_le32(LoaderCrc32(data + pos, n));
    pos += n;
  }
  return out;
}

}  // namespace torvane::fuzz
