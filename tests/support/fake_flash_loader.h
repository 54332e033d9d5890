#pragma once
// A flash loader in memory: the far end of a DownloadLink that reads the
// station's frames as they are written and queues its answer at once, from a
// flash array of its own. No pseudo-terminal and no timing: every answer is
// there before the station starts to read it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loader/download_link.h"
#include "loader/fourcc.h"
#include "loader/loader_crc.h"
#include "platform/memory_serial_device.h"
#include "platform/serial_device.h"
#include "platform/text.h"

namespace torvane::test {

class FakeFlashLoader {
 public:
  // Flash of `size` bytes at `base`, every byte `fill`.
  FakeFlashLoader(std::uint32_t base, std::uint32_t size, std::uint8_t fill = 0xFF)
      : base_(base), flash_(size, fill) {}
  FakeFlashLoader(const FakeFlashLoader&) = delete;
  FakeFlashLoader& operator=(const FakeFlashLoader&) = delete;

  // For DownloadLink::SetDeviceOpener; the loader must outlive the link.
  DownloadLink::DeviceOpener Opener() {
    return [this](const std::string&) { return std::make_unique<Device>(*this); };
  }

  // The commands in the order they came, with their arguments:
  // "SETP", "OPEN 0/1 0x11", "CLOS 1", "TXDT 0x00010000+4096",
  // "VRFY 0x00000000+65536", "BAUD 230400", "DONE", "SYNC".
  std::vector<std::string> commands;

  // The size of every write the driver accepted, in order.
  std::vector<std::size_t> writes;

  // Answer the next `times` of `command` with "-err": a name ("CLOS") or a
  // command as `commands` records it ("CLOS 1").
  void Refuse(const std::string& command, int times) { refusals_[command] = times; }
  // The driver refuses the data written after a "TXDT" frame; the loader then
  // answers that frame with "-err", or with "+ok!" when `ok_without_data`.
  bool refuse_txdt_data = false;
  bool ok_without_data = false;
  int refused_data_writes = 0;

  // A weak cell: the byte written at `address` comes out with bit 0
  // flipped, while the loader still acknowledges the write.
  void Weaken(std::uint32_t address) { weak_.push_back(address); }

  std::uint8_t& at(std::uint32_t address) { return flash_.at(address - base_); }
  const std::uint8_t* bytes(std::uint32_t address) const { return flash_.data() + (address - base_); }

 private:
  class Device : public MemorySerialDevice {
   public:
    explicit Device(FakeFlashLoader& loader) : loader_(loader) {}
    bool Read(void* buffer, std::size_t length, std::size_t* count, bool* failed) override {
      *failed = false;
      *count = loader_.Give(static_cast<std::uint8_t*>(buffer), length);
      // Nothing to give: wait as a line would, so a scan does not spin.
      if (*count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(timeouts().read_ms, 50)));
      return true;
    }
    bool Write(const void* data, std::size_t length, std::size_t* count, bool* failed) override {
      *failed = false;
      *count = 0;
      if (!loader_.Take(static_cast<const std::uint8_t*>(data), length)) return false;
      *count = length;
      return true;
    }

   private:
    FakeFlashLoader& loader_;
  };

  // A word of a frame or payload; 0 where the payload is too short for it.
  static std::uint32_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return at + 4 <= b.size() ? GetLe32(b.data() + at) : 0;
  }

  std::size_t Give(std::uint8_t* out, std::size_t length) {
    const std::size_t n = std::min(length, answers_.size());
    std::copy_n(answers_.begin(), n, out);
    answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // False when the driver refuses the write.
  bool Take(const std::uint8_t* data, std::size_t length) {
    if (awaiting_data_ > 0 && refuse_txdt_data) {
      ++refused_data_writes;
      if (refused_data_writes == 1) Answer(MakeFourCC("TXDT"), ok_without_data);
      return false;
    }
    writes.push_back(length);
    input_.insert(input_.end(), data, data + length);
    while (Process()) {
    }
    return true;
  }

  // Handles one complete frame at the front of the input; false when none is.
  bool Process() {
    if (input_.size() < 4) return false;
    const FourCC command = Word(input_, 0);
    if (command == MakeFourCC("SYNC")) {
      input_.erase(input_.begin(), input_.begin() + 4);
      commands.push_back("SYNC");
      Queue(MakeFourCC("syn!"));
      return true;
    }
    if (input_.size() < 8) return false;
    const std::uint32_t length = Word(input_, 4);
    const std::size_t frame = 8 + length + (length > 0 ? 4 : 0) + 4;
    if (input_.size() < frame) return false;
    const std::vector<std::uint8_t> payload(input_.begin() + 8, input_.begin() + 8 + length);
    const bool framed = Word(input_, frame - 4) == MakeFourCC("EOT.") &&
                        (length == 0 || Word(input_, 8 + length) == LoaderCrc32(payload.data(), length));
    if (!framed) {
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(frame));
      commands.push_back("bad frame");
      Answer(command, false);
      return true;
    }
    if (command == MakeFourCC("TXDT")) {
      awaiting_data_ = Word(payload, 4);
      if (input_.size() < frame + awaiting_data_) return false;
      const std::vector<std::uint8_t> data(input_.begin() + static_cast<std::ptrdiff_t>(frame),
                                           input_.begin() + static_cast<std::ptrdiff_t>(frame + awaiting_data_));
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(frame + awaiting_data_));
      awaiting_data_ = 0;
      Transfer(payload, data);
      return true;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(frame));
    Handle(command, payload);
    return true;
  }

  // True once for each refusal asked for `name`.
  bool Refused(const std::string& name) {
    const auto it = refusals_.find(name);
    if (it == refusals_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

  void Handle(FourCC command, const std::vector<std::uint8_t>& p) {
    const std::string name{static_cast<char>(command & 0xFF), static_cast<char>((command >> 8) & 0xFF),
                           static_cast<char>((command >> 16) & 0xFF), static_cast<char>(command >> 24)};
    std::string reply;
    if (name == "SETP") {
      commands.push_back(name);
      reply.assign(4, '\0');
    } else if (name == "OPEN") {
      commands.push_back(Format("OPEN %u/%u 0x%02x", Word(p, 0) >> 16, Word(p, 0) & 0xFFFF, Word(p, 12)));
    } else if (name == "CLOS") {
      commands.push_back(Format("CLOS %u", Word(p, 0)));
    } else if (name == "VRFY") {
      const std::uint32_t address = Word(p, 0), length = Word(p, 4);
      commands.push_back(Format("VRFY 0x%08x+%u", address, length));
      reply.assign(4, '\0');
      PutLe32(reinterpret_cast<std::uint8_t*>(reply.data()), LoaderCrc32(bytes(address), length));
    } else if (name == "BAUD") {
      commands.push_back(Format("BAUD %u", Word(p, 4)));
    } else if (name == "DONE") {
      commands.push_back(name);
    } else {
      commands.push_back("unknown " + name);
      Answer(command, false);
      return;
    }
    if (Refused(name) || Refused(commands.back())) {
      Answer(command, false);
    } else {
      Answer(command, true, reply);
    }
  }

  // "TXDT": the data lands in flash when its CRC matches the payload's.
  void Transfer(const std::vector<std::uint8_t>& p, const std::vector<std::uint8_t>& data) {
    const std::uint32_t address = Word(p, 0);
    commands.push_back(Format("TXDT 0x%08x+%zu", address, data.size()));
    const bool good = LoaderCrc32(data.data(), data.size()) == Word(p, 28) && !Refused("TXDT") && !Refused(commands.back());
    if (good) std::copy(data.begin(), data.end(), flash_.begin() + (address - base_));
    for (const std::uint32_t cell : weak_) {
      if (good && cell >= address && cell - address < data.size()) at(cell) ^= 0x01;
    }
    Answer(MakeFourCC("TXDT"), good);
  }

  std::vector<std::uint32_t> weak_;

  void Queue(std::uint32_t word) {
    std::uint8_t b[4];
    PutLe32(b, word);
    answers_.insert(answers_.end(), b, b + 4);
  }
  void Queue(const std::string& bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }

  // "rply", echo, "+ok!" and `body`, or "-err" and an error record, "eom.".
  void Answer(FourCC command, bool ok, const std::string& body = "") {
    const std::string reply = ok ? body : std::string(20, '\x01');
    Queue(MakeFourCC("rply"));
    Queue(command);
    Queue(MakeFourCC(ok ? "+ok!" : "-err"));
    Queue(static_cast<std::uint32_t>(reply.size()));
    if (!reply.empty()) {
      Queue(reply);
      Queue(LoaderCrc32(reply.data(), reply.size()));
    }
    Queue(MakeFourCC("eom."));
  }

  std::uint32_t base_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> input_;
  std::deque<std::uint8_t> answers_;
  std::uint32_t awaiting_data_ = 0;
  std::map<std::string, int> refusals_;
};

}  // namespace torvane::test
