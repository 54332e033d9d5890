#include "service/service_port.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/port_map.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

// Which COM numbers an open port of this process holds. Atomics need no
// destruction, so a port still open when the process ends is no problem.
constinit std::array<std::atomic<bool>, kServicePortCount> held_ports{};

// Which device paths an open port named by its path holds. Never destroyed,
// for the same reason.
struct HeldPaths {
  std::mutex mutex;
  std::set<std::string> paths;
};
HeldPaths& HeldPathTable() {
  static HeldPaths* held = new HeldPaths;
  return *held;
}

// The line as the service link sets it up: DTR on, RTS off, parity checked
// whenever there is parity. Values no line has are refused by the device.
SerialLineSettings ServiceLine(const ServicePortConfig& c) {
  SerialLineSettings line;
  line.baud = c.baud;
  auto narrow = [](std::uint32_t value) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 0xFF)); };
  line.data_bits = narrow(c.byte_size);
  line.parity = narrow(c.parity);
  line.stop_bits = narrow(c.stop_bits);
  line.parity_check = c.parity != 0;
  line.dtr_on = true;
  line.rts_on = false;
  return line;
}

}  // namespace

ServicePort::~ServicePort() { Close(); }

bool ServicePort::Open(int com_number, const PortMap& ports, const ServicePortConfig& settings,
                       std::string* error) {
  open_failure_.clear();
  if (!OpenSerInit(com_number, ports, error)) return false;
  return SetupAfterInit(settings, error);
}

bool ServicePort::OpenDevice(const std::string& device, const ServicePortConfig& settings, std::string* error) {
  open_failure_.clear();
  if (!OpenSerInitDevice(device, error)) return false;
  return SetupAfterInit(settings, error);
}

bool ServicePort::SetupAfterInit(const ServicePortConfig& settings, std::string* error) {
  if (!BrennickSerSetup(settings)) {
    *error = last_error_;
    BrennickSerClose();
    return false;
  }
  connected_ = true;
  return true;
}

bool ServicePort::Close() {
  if (!connected_) return true;
  return BrennickSerClose();
}

bool ServicePort::OpenSerInit(int com_number, const PortMap& ports, std::string* error) {
  const std::string device = com_number > 0 ? ports.DevicePath(static_cast<unsigned>(com_number)) : std::string();
  if (!ServiceDeviceExists(device)) {
    *error = Format("OpenSerInit: Port %s does not exist", device.c_str());
    return false;
  }
  if (com_number < 0 || com_number >= kServicePortCount) {
    *error = Format("OpenSerInit: Invalid index %d", com_number);
    Trace("%s\n", error->c_str());
    return false;
  }
  // A port that is open already keeps its own COM number.
  const std::string held = held_ ? HeldText() : std::to_string(com_number);
  bool free_port = false;
  if (held_ || !held_ports[static_cast<std::size_t>(com_number)].compare_exchange_strong(free_port, true)) {
    *error = Format("OpenSerInit: %s is already Initialised", held.c_str());
    Trace("%s\n", error->c_str());
    return false;
  }
  TakeHeld(com_number, Format("COM%d", com_number), device);
  return true;
}

bool ServicePort::OpenSerInitDevice(const std::string& device, std::string* error) {
  if (!ServiceDeviceExists(device)) {
    *error = Format("OpenSerInit: Port %s does not exist", device.c_str());
    return false;
  }
  bool taken = false;
  if (!held_) {
    HeldPaths& held = HeldPathTable();
    std::lock_guard<std::mutex> lock(held.mutex);
    taken = held.paths.insert(device).second;
  }
  if (!taken) {
    *error = Format("OpenSerInit: %s is already Initialised", held_ ? HeldText().c_str() : device.c_str());
    Trace("%s\n", error->c_str());
    return false;
  }
  TakeHeld(-1, device, device);
  return true;
}

void ServicePort::TakeHeld(int com_number, const std::string& name, const std::string& device) {
  held_ = true;
  index_ = com_number;
  name_ = name;
  device_path_ = device;
  settings_ = ServicePortConfig{};
  last_error_.clear();
  count_ = 0;
}

std::string ServicePort::HeldText() const { return index_ >= 0 ? std::to_string(index_) : name_; }

bool ServicePort::BrennickSerSetup(const ServicePortConfig& settings) {
  if (!CheckValidHandle("BrennickSerSetup")) return false;
  settings_ = settings;
  Trace("%s Open\n", device_path_.c_str());
  // A port named by its path has no COM number to name its platform objects.
  int os_error = 0;
  std::unique_ptr<ServiceDevice> device =
      OpenServiceDevice(device_path_, index_ >= 0 ? static_cast<unsigned>(index_) : 0u, &os_error);
  if (!device && os_error != 0) open_failure_ = device_path_ + ": " + SerialOpenErrorText(os_error);
  if (!device || !device->SetQueueSizes(kServiceQueueSize, kServiceQueueSize) ||
      !device->SetLine(ServiceLine(settings))) {
    SetLastError(Format("BrennickSerSetup: Attempt to open serial port %s failed", name_.c_str()), false);
    return false;
  }
  // Character events are switched on before the reader starts, so its first
  // wait already has something to wait for.
  device->WatchReceivedCharacters();
  device_ = std::move(device);
  stop_request_.store(false);
  try {
    reader_ = std::thread(&ServicePort::SerialThreadFunc, this);
  } catch (const std::system_error&) {
    SetLastError(Format("BrennickSerSetup: CreateThread failed on serial port %s", name_.c_str()), false);
    return false;
  }
  return true;
}

void ServicePort::SerialThreadFunc() {
  ServiceDevice& device = *device_;
  while (!stop_request_.load()) {
    if (device.WaitForInput() != ServiceDevice::Wait::kInput) continue;
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t queued = device.BytesQueued();
    if (queued == 0) continue;
    const std::size_t room = kServiceReceiveBufferSize - count_;
    const std::size_t n = device.ReadQueued(buffer_ + count_, std::min(queued, room));
    count_ += n;
    // A full buffer nobody reads is dropped whole and reading goes on.
    if (count_ >= kServiceReceiveBufferSize) count_ = 0;
    if (n > 0) received_.notify_all();
  }
}

bool ServicePort::BrennickSerTransmitBin(const void* bytes, std::size_t length, std::size_t* written) {
  if (written) *written = 0;
  if (!CheckValidHandle("BrennickSerTransmitBin") || !device_) return false;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  const auto deadline = Clock::now() + kServiceTransmitBound;
  std::size_t taken = 0;
  ServiceDevice::WriteResult result = ServiceDevice::WriteResult::kDone;
  bool stopped = false;
  // Without a stop check one wait covers the whole bound; with one the wait
  // is cut into polls, each taking up where the driver left off.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto slice = stop_check_ ? std::min(left, kServiceStopPoll) : left;
    std::size_t n = 0;
    result = device_->Write(in + taken, length - taken, &n, std::max(slice, std::chrono::milliseconds(0)));
    taken += n;
    if (result != ServiceDevice::WriteResult::kTimedOut || Clock::now() >= deadline) break;
    if (StopRequested()) {
      stopped = true;
      break;
    }
  }
  if (written) *written = taken;
  if (result == ServiceDevice::WriteResult::kDone) return true;
  device_->ClearError();
  SetLastError(stopped ? Format("BrennickSerTransmitBin: Write operation stopped on %s", name_.c_str())
               : result == ServiceDevice::WriteResult::kTimedOut
                   ? Format("BrennickSerTransmitBin: Timeout on Write operation on %s", name_.c_str())
                   : Format("BrennickSerTransmitBin: Write failed on %s", name_.c_str()),
               false);
  return false;
}

bool ServicePort::BrennickSerReceiveBin(void* destination, std::size_t wanted, std::size_t* received) {
  *received = 0;
  if (!CheckValidHandle("BrennickSerReceiveBin") || !device_) return false;
  auto* out = static_cast<std::uint8_t*>(destination);
  const auto deadline = Clock::now() + kServiceReceiveWait;
  std::unique_lock<std::mutex> guard(lock_);
  bool stopped = false;
  for (;;) {
    if (count_ >= wanted) {
      std::memcpy(out, buffer_, wanted);
      std::memmove(buffer_, buffer_ + wanted, count_ - wanted);
      count_ -= wanted;
      *received = wanted;
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (stop_check_) {
      // The check is the owner's code: not run under the reader's lock.
      guard.unlock();
      stopped = StopRequested();
      guard.lock();
      if (stopped) break;
    }
    // The reader wakes this wait for every chunk it adds.
    const auto until = stop_check_ ? std::min(deadline, now + kServiceStopPoll) : deadline;
    received_.wait_until(guard, until, [&] { return count_ >= wanted; });
  }
  // A partial answer is of no use to the caller's framing: drop it.
  count_ = 0;
  if (wanted > 0) out[0] = 0;
  guard.unlock();
  SetLastError(stopped ? Format("BrennickSerReceiveBin: Read operation stopped on %s", name_.c_str())
                       : Format("BrennickSerReceiveBin: Timeout on Read operation on %s", name_.c_str()),
               false);
  return false;
}

bool ServicePort::SleepUnlessStopped(std::chrono::milliseconds duration) const {
  const auto end = Clock::now() + duration;
  for (;;) {
    if (StopRequested()) return true;
    const auto now = Clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(stop_check_ ? std::min<Clock::duration>(end - now, kServiceStopPoll) : end - now);
  }
}

bool ServicePort::BrennickSerClear() {
  if (!CheckValidHandle("BrennickSerClear")) return false;
  if (!device_ || !device_->FlushOutput(kServiceFlushBound)) return false;
  // Under the lock: the reader may be appending at this moment.
  std::lock_guard<std::mutex> guard(lock_);
  count_ = 0;
  return true;
}

bool ServicePort::BrennickSerClose() {
  if (!CheckValidHandle("BrennickSerClose")) return false;
  stop_request_.store(true);
  if (reader_.joinable()) {
    device_->Wake();
    try {
      reader_.join();
    } catch (const std::system_error&) {
      // The port stays held: its reader may still use it.
      SetLastError(Format("BrennickSerClose: Closure of thread failed on %s", name_.c_str()), false);
      return false;
    }
  }
  device_.reset();
  const int com_number = index_;
  const std::string name = name_;
  const std::string device = device_path_;
  connected_ = false;
  settings_ = ServicePortConfig{};
  device_path_.clear();
  last_error_.clear();
  count_ = 0;
  index_ = -1;
  held_ = false;
  name_.clear();
  if (com_number >= 0) {
    held_ports[static_cast<std::size_t>(com_number)].store(false);
  } else {
    HeldPaths& held = HeldPathTable();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.paths.erase(device);
  }
  Trace("%s Close\n", name.c_str());
  return true;
}

bool ServicePort::CheckValidHandle(const char* call) {
  if (held_) return true;
  SetLastError(Format("%s:CheckValidHandle Failed", call), true);
  return false;
}

void ServicePort::SetLastError(const std::string& text, bool only_if_empty) {
  Trace("%s\n", text.c_str());
  if (only_if_empty && !last_error_.empty()) return;
  last_error_ = text.substr(0, kServiceErrorTextLength);
}

}  // namespace torvane
