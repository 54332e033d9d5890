#include "loader/download_link.h"

#include <system_error>
#include <thread>

#include "platform/operator_prompt.h"
#include "platform/port_map.h"
#include "platform/text.h"

namespace torvane {

namespace {

SerialTimeouts ImmediateReads(std::uint32_t write_ms) {
  SerialTimeouts t;
  t.read_mode = SerialTimeouts::ReadMode::kFirstByte;
  t.read_ms = DownloadLink::kImmediateReadMs;
  t.write_ms = write_ms;
  return t;
}

std::uint8_t StopBitsForCode(std::uint8_t code) {
  switch (code) {
    case 1: return kOneAndHalfStopBits;
    case 2: return kTwoStopBits;
    default: return kOneStopBit;
  }
}

// Hands the rest of the time slice to the other workers after a transfer.
void YieldToOtherWorkers() { std::this_thread::yield(); }

// A driver may take a rate it cannot make without a word (a 16550's clock
// tops out at 115200, and the 8250 driver then keeps the rate it had), so
// the rate the driver reports afterwards is what counts.
std::string RateRefusal(const std::string& device, std::uint32_t asked, std::uint32_t kept) {
  if (kept == asked) return {};
  const std::string keeps = kept == 0 ? "another rate" : std::to_string(kept);
  return Format("%s cannot run at %lu (the driver keeps %s)", device.c_str(), static_cast<unsigned long>(asked),
                keeps.c_str());
}

}  // namespace

DownloadLink::DownloadLink(OperatorPrompt* prompt) : prompt_(prompt) {}

// Like the link it stands for, the destructor does not close the port: the
// owner calls Close. The device object still releases its descriptor.
DownloadLink::~DownloadLink() = default;

OperatorPrompt& DownloadLink::prompt() const {
  return prompt_ ? *prompt_ : FallbackOperatorPrompt();
}

bool DownloadLink::Open(std::uint16_t port, std::uint32_t baud) {
  open_ = false;
  port_ = port;
  device_.reset();
  name_ = Format("\\\\.\\COM%d", static_cast<int>(port));
  device_path_ = device_override_.empty() ? PortMap::Load(port_map_dir_).DevicePath(port) : device_override_;
  open_error_.clear();

  int os_error = 0;
  device_ = opener_ ? opener_(device_path_) : OpenSerialDevice(device_path_, &os_error);
  if (!device_) {
    const std::string reason = os_error != 0 ? SerialOpenErrorText(os_error) : "cannot be opened";
    open_error_ = device_path_.empty() ? Format("COM%d: no device", static_cast<int>(port))
                                       : device_path_ + ": " + reason;
    return false;
  }

  device_->SetQueueSizes(kQueueBytes, kQueueBytes);
  device_->Purge(true, true, true);
  write_timeout_ms_ = 0;
  device_->SetTimeouts(ImmediateReads(write_timeout_ms_));

  SerialLineSettings line;
  bool applied = device_->GetLineSettings(&line);
  if (applied) {
    line.baud = baud;
    line.data_bits = 8;
    line.parity = kParityNone;
    line.stop_bits = kOneStopBit;
    line.dtr_on = false;
    line.rts_on = false;
    applied = device_->SetLineSettings(line);
  }
  if (applied && !RateTaken(baud)) {
    device_->Close();
    device_.reset();
    prompt().ShowMessage("Fail!!");
    return false;
  }
  if (!applied) {
    // Nobody closes a link whose Open failed, so the port is released here
    // rather than held until the next Open.
    device_->Close();
    device_.reset();
    open_error_ = Format("%s: the device refused %lu baud, 8 data bits, no parity", device_path_.c_str(),
                         static_cast<unsigned long>(baud));
    prompt().ShowMessage("Fail!!");
    return false;
  }
  open_ = true;
  read_timeout_ms_ = 0;
  return true;
}

void DownloadLink::Close() {
  open_ = false;
  if (device_) {
    device_->Close();
    device_.reset();
  }
}

bool DownloadLink::SetLineFormat(std::uint32_t baud, std::uint8_t data_bits, std::uint8_t parity,
                                 std::uint8_t stop_bits) {
  if (!device_) return false;
  SerialLineSettings line;
  if (!device_->GetLineSettings(&line)) return false;
  line.baud = baud;
  line.data_bits = data_bits;
  line.parity = parity;
  line.stop_bits = StopBitsForCode(stop_bits);
  device_->Purge(true, true, true);
  return device_->SetLineSettings(line) && RateTaken(baud);
}

bool DownloadLink::CanRunAt(std::uint32_t baud) {
  if (!device_) return false;
  SerialLineSettings now;
  if (!device_->GetLineSettings(&now)) return false;
  if (now.baud == baud) return true;
  SerialLineSettings trial = now;
  trial.baud = baud;
  const bool taken = device_->SetLineSettings(trial);
  const bool runs = taken && RateTaken(baud);
  if (!taken) open_error_ = RateRefusal(device_path_, baud, now.baud);
  // The line goes back to the rate it had, whatever the trial did.
  if (!device_->SetLineSettings(now)) return false;
  device_->Purge(true, true, true);
  return runs;
}

bool DownloadLink::RateTaken(std::uint32_t baud) {
  SerialLineSettings now;
  if (!device_->GetLineSettings(&now)) {
    open_error_ = Format("%s: the line's settings cannot be read back", device_path_.c_str());
    return false;
  }
  open_error_ = RateRefusal(device_path_, baud, now.baud);
  return open_error_.empty();
}

bool DownloadLink::SetInstrumentLine(std::uint32_t baud, std::uint8_t data_bits,
                                     std::uint8_t parity, std::uint8_t stop_bits) {
  if (!device_) return false;
  SerialLineSettings line;
  if (!device_->GetLineSettings(&line)) return false;
  line.baud = baud;
  line.data_bits = data_bits;
  line.parity = parity;
  line.stop_bits = stop_bits;
  line.parity_check = (parity & 1) != 0;
  line.dtr_on = true;
  line.rts_on = true;
  line.plain_line = true;
  if (!device_->SetLineSettings(line)) return false;

  SerialTimeouts t;
  t.read_mode = SerialTimeouts::ReadMode::kTotal;
  t.read_ms = kInstrumentTimeoutMs;
  t.write_ms = kInstrumentTimeoutMs;
  if (device_->SetTimeouts(t)) {
    read_timeout_ms_ = t.read_ms;
    write_timeout_ms_ = t.write_ms;
  }
  device_->Purge(false, true, true);
  return true;
}

bool DownloadLink::ApplyTimeouts(std::uint32_t read_ms, std::uint32_t write_ms) {
  if (!device_) return false;
  if (read_ms == 0) return device_->SetTimeouts(ImmediateReads(write_ms));
  SerialTimeouts t;
  t.read_mode = SerialTimeouts::ReadMode::kTotal;
  t.read_ms = read_ms;
  // A read time-out change must not undo the write bound: a line whose far
  // end stopped reading would otherwise hold its writer for ever.
  t.write_ms = write_ms;
  return device_->SetTimeouts(t);
}

std::optional<std::uint32_t> DownloadLink::SetReadTimeout(std::uint32_t ms) {
  if (ms == read_timeout_ms_) return ms;
  // A total time-out of 0 would mean "wait for every byte, for ever"; 0 is
  // the name of the immediate setting instead, so restoring it is safe.
  if (!ApplyTimeouts(ms, write_timeout_ms_)) return std::nullopt;
  const std::uint32_t previous = read_timeout_ms_;
  read_timeout_ms_ = ms;
  return previous;
}

bool DownloadLink::SetWriteTimeout(std::uint32_t ms) {
  if (ms == write_timeout_ms_) return device_ != nullptr;
  if (!ApplyTimeouts(read_timeout_ms_, ms)) return false;
  write_timeout_ms_ = ms;
  return true;
}

bool DownloadLink::device_gone() const { return device_ && device_->Gone(); }

std::string DownloadLink::device_gone_reason() const {
  if (!device_gone()) return {};
  const std::string reason = device_->GoneReason();
  return device_path_ + (reason.empty() ? "" : ": " + reason);
}

std::size_t DownloadLink::WriteCount(const void* data, std::size_t length) {
  std::size_t count = 0;
  bool failed = false;
  if (!device_ || !device_->Write(data, length, &count, &failed)) {
    if (device_) device_->ClearError();
    return 0;
  }
  if (failed) device_->ClearError();
  return count;
}

std::size_t DownloadLink::ReadCount(void* buffer, std::size_t length) {
  std::size_t count = 0;
  bool failed = false;
  if (!device_ || !device_->Read(buffer, length, &count, &failed)) {
    if (device_) device_->ClearError();
    return 0;
  }
  if (failed) device_->ClearError();
  return count;
}

bool DownloadLink::Send(const void* data, std::size_t length, std::size_t* written) {
  *written = 0;
  std::size_t count = 0;
  bool failed = false;
  if (!device_ || !device_->Write(data, length, &count, &failed)) {
    if (device_) device_->ClearError();
    return false;
  }
  if (failed) device_->ClearError();
  *written = count;
  YieldToOtherWorkers();
  return true;
}

std::size_t DownloadLink::Receive(void* buffer, std::size_t length) {
  if (device_) device_->ClearError();
  const std::size_t count = ReadCount(buffer, length);
  YieldToOtherWorkers();
  return count;
}

std::size_t DownloadLink::Write(const void* data, std::size_t length) {
  const std::size_t count = WriteCount(data, length);
  YieldToOtherWorkers();
  return count;
}

std::size_t DownloadLink::WriteNoYield(const void* data, std::size_t length) {
  return WriteCount(data, length);
}

std::size_t DownloadLink::Read(void* buffer, std::size_t length) { return ReadCount(buffer, length); }

}  // namespace torvane
