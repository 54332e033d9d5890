#include "service/service_port.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/port_map.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "service/service_device.h"

namespace torvane {

namespace {

struct PortRecord {
  std::atomic<std::uint32_t> in_use{0};
  std::atomic<std::uint32_t> check_word{0};
  std::atomic<std::uint32_t> stop_request{0};
  std::atomic<std::uint32_t> thread_ended{0};

  std::mutex error_lock;
  char last_error[kServiceErrorTextSize] = {};

  std::string device_path;
  ServicePortConfig settings;
  std::unique_ptr<ServiceDevice> device;
  std::thread thread;

  // Guards the receive buffer and its count; `received` wakes a receive
  // call when the reader has added bytes or the port is closing.
  std::mutex lock;
  std::condition_variable received;
  std::uint8_t buffer[kServiceReceiveBufferSize] = {};
  std::uint32_t count = 0;
};

// The process-wide port table: record n serves COMn. Never destroyed: a port
// still open when the process ends must not take a running reader thread
// through its destructor (which would abort the process).
std::array<PortRecord, kServicePortCount>& PortTable() {
  static auto* table = new std::array<PortRecord, kServicePortCount>;
  return *table;
}

bool IndexInRange(int index) { return index >= 0 && index < kServicePortCount; }

void SetLastError(int index, const std::string& text, bool only_if_empty) {
  Trace("%s\n", text.c_str());
  if (!IndexInRange(index)) return;
  PortRecord& r = PortTable()[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> guard(r.error_lock);
  if (only_if_empty && r.last_error[0] != '\0') return;
  const std::size_t n = std::min(text.size(), kServiceErrorTextSize - 1);
  std::memcpy(r.last_error, text.data(), n);
  r.last_error[n] = '\0';
}

// The handle check every call starts with; `name` prefixes its message.
bool Checked(int index, const char* name) {
  if (CheckValidHandle(index)) return true;
  SetLastError(index, Format("%s:CheckValidHandle Failed", name), true);
  return false;
}

PortRecord& RecordAt(int index) { return PortTable()[static_cast<std::size_t>(index)]; }

// Back to the free state. The in-use word goes last, so a new OpenSerInit
// can only claim a fully cleared record.
void ClearRecord(PortRecord& r) {
  r.check_word.store(0);
  r.stop_request.store(0);
  r.thread_ended.store(0);
  {
    std::lock_guard<std::mutex> guard(r.error_lock);
    r.last_error[0] = '\0';
  }
  r.device_path.clear();
  r.settings = ServicePortConfig{};
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.count = 0;
  }
  r.in_use.store(0);
}

// The reader thread of one open port: blocks until the driver has bytes,
// then moves what fits into the receive buffer.
void SerialThreadFunc(int index) {
  if (!Checked(index, "SerialThreadFunc")) return;
  PortRecord& r = RecordAt(index);
  ServiceDevice& device = *r.device;
  while (r.stop_request.load() == 0) {
    if (device.WaitForInput() != ServiceDevice::Wait::kInput) continue;
    std::lock_guard<std::mutex> guard(r.lock);
    const std::size_t queued = device.BytesQueued();
    if (queued == 0) continue;
    const std::size_t room = kServiceReceiveBufferSize - r.count;
    const std::size_t n = device.ReadQueued(r.buffer + r.count, std::min(queued, room));
    r.count += static_cast<std::uint32_t>(n);
    // A full buffer nobody reads is dropped whole and reading goes on.
    if (r.count >= kServiceReceiveBufferSize) r.count = 0;
    if (n > 0) r.received.notify_all();
  }
  r.thread_ended.store(1);
}

}  // namespace

bool CheckValidHandle(int index) {
  if (!IndexInRange(index)) return false;
  const PortRecord& r = RecordAt(index);
  return r.in_use.load() == 1 && r.check_word.load() == kServicePortCheckWord;
}

int OpenSerInit(ServiceOpenFlag* open, int com_number, int* index, std::string* error,
                const PortMap& ports) {
  const std::string device = com_number > 0 ? ports.DevicePath(static_cast<unsigned>(com_number)) : std::string();
  if (!ServiceDeviceExists(device)) {
    *error = Format("OpenSerInit: Port %s does not exist", device.c_str());
    return 0;
  }
  if (!IndexInRange(com_number)) {
    *error = Format("OpenSerInit: Invalid index %d", com_number);
    Trace("%s\n", error->c_str());
    return 0;
  }
  PortRecord& r = RecordAt(com_number);
  std::uint32_t free_word = 0;
  if (!r.in_use.compare_exchange_strong(free_word, 1)) {
    *error = Format("OpenSerInit: %d is already Initialised", com_number);
    Trace("%s\n", error->c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(r.error_lock);
    r.last_error[0] = '\0';
  }
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.count = 0;
  }
  r.stop_request.store(0);
  r.thread_ended.store(0);
  r.settings = ServicePortConfig{};
  r.device_path = device;
  r.check_word.store(kServicePortCheckWord);
  *index = com_number;
  open->store(1);
  return 1;
}

int BrennickSerSetup(ServiceOpenFlag*, int index, std::uint32_t baud, std::uint32_t parity,
                     std::uint32_t stop_bits, std::uint32_t byte_size, std::uint32_t response_timeout_ms) {
  if (!Checked(index, "BrennickSerSetup")) return 0;
  PortRecord& r = RecordAt(index);
  r.settings = ServicePortConfig{baud, parity, stop_bits, byte_size, response_timeout_ms};
  const std::string open_failed = Format("BrennickSerSetup: Attempt to open serial port COM%d failed", index);
  // A record that is already set up keeps its port and reader.
  if (r.device) {
    SetLastError(index, open_failed, false);
    return 0;
  }

  Trace("%s Open\n", r.device_path.c_str());
  std::unique_ptr<ServiceDevice> device = OpenServiceDevice(r.device_path, static_cast<unsigned>(index));
  const ServiceLineSettings line{baud, parity, stop_bits, byte_size};
  if (!device || !device->SetQueueSizes(kServiceQueueSize, kServiceQueueSize) || !device->SetLine(line)) {
    SetLastError(index, open_failed, false);
    return 0;
  }
  // Character events are switched on before the reader starts, so its first
  // wait already has something to wait for.
  device->WatchReceivedCharacters();
  r.device = std::move(device);
  r.stop_request.store(0);
  r.thread_ended.store(0);
  try {
    r.thread = std::thread(SerialThreadFunc, index);
  } catch (const std::system_error&) {
    SetLastError(index, Format("BrennickSerSetup: CreateThread failed on serial port COM%d", index), false);
    return 0;
  }
  return 1;
}

int BrennickSerTransmitBin(ServiceOpenFlag* open, int index, const void* bytes, std::uint32_t length,
                           std::uint32_t* written) {
  if (written) *written = 0;
  if (!Checked(index, "BrennickSerTransmitBin")) return 0;
  PortRecord& r = RecordAt(index);
  if (open->load() == 0 || !r.device) return 0;
  std::size_t taken = 0;
  const ServiceDevice::WriteResult result = r.device->Write(bytes, length, &taken, kServiceTransmitBound);
  if (written) *written = static_cast<std::uint32_t>(taken);
  if (result == ServiceDevice::WriteResult::kDone) return 1;
  r.device->ClearError();
  SetLastError(index,
               result == ServiceDevice::WriteResult::kTimedOut
                   ? Format("BrennickSerTransmitBin: Timeout on Write operation on COM%d", index)
                   : Format("BrennickSerTransmitBin: Write failed on COM%d", index),
               false);
  return 0;
}

int BrennickSerReceiveBin(ServiceOpenFlag* open, int index, void* destination, std::uint32_t wanted,
                          std::uint32_t* received) {
  *received = 0;
  if (!Checked(index, "BrennickSerReceiveBin")) return 0;
  PortRecord& r = RecordAt(index);
  auto* out = static_cast<std::uint8_t*>(destination);
  const auto deadline = std::chrono::steady_clock::now() + kServiceReceiveWait;
  std::unique_lock<std::mutex> guard(r.lock);
  // The reader wakes this wait for every chunk it adds; closing wakes it too.
  r.received.wait_until(guard, deadline, [&] {
    return open->load() == 0 || r.stop_request.load() != 0 || r.count >= wanted;
  });
  if (open->load() == 0 || r.stop_request.load() != 0) return 0;
  if (r.count >= wanted) {
    std::memcpy(out, r.buffer, wanted);
    std::memmove(r.buffer, r.buffer + wanted, r.count - wanted);
    r.count -= wanted;
    *received = wanted;
    return 1;
  }
  // A partial answer is of no use to the caller's framing: drop it.
  r.count = 0;
  if (wanted > 0) out[0] = 0;
  guard.unlock();
  SetLastError(index, Format("BrennickSerReceiveBin: Timeout on Read operation on COM%d", index), false);
  return 0;
}

int BrennickSerGetTimeout(ServiceOpenFlag*, int index, std::uint32_t* timeout_ms) {
  if (!Checked(index, "BrennickSerGetTimeout")) return 0;
  *timeout_ms = RecordAt(index).settings.response_timeout_ms;
  return 1;
}

int BrennickSerClear(ServiceOpenFlag*, int index) {
  if (!Checked(index, "BrennickSerClear")) return 0;
  PortRecord& r = RecordAt(index);
  if (!r.device || !r.device->FlushOutput(kServiceFlushBound)) return 0;
  // Under the lock: the reader may be appending at this moment.
  std::lock_guard<std::mutex> guard(r.lock);
  r.count = 0;
  return 1;
}

int BrennickSerReturnErr(ServiceOpenFlag*, int index, char* buffer) {
  if (!Checked(index, "BrennickSerReturnErr")) return 0;
  PortRecord& r = RecordAt(index);
  std::lock_guard<std::mutex> guard(r.error_lock);
  const std::size_t n = ::strnlen(r.last_error, kServiceErrorTextSize - 1);
  std::memcpy(buffer, r.last_error, n);
  buffer[n] = '\0';
  return 1;
}

int BrennickSerClose(ServiceOpenFlag* open, int index) {
  if (!Checked(index, "BrennickSerClose")) return 0;
  PortRecord& r = RecordAt(index);
  r.stop_request.store(1);
  {
    std::lock_guard<std::mutex> guard(r.lock);
  }
  r.received.notify_all();
  if (r.thread.joinable()) {
    // The reader cannot end itself; its record then stays in use.
    if (r.thread.get_id() == std::this_thread::get_id()) {
      SetLastError(index, Format("BrennickSerClose: Closure of thread failed on COM%d", index), false);
      return 0;
    }
    if (r.device) r.device->Wake();
    try {
      r.thread.join();
    } catch (const std::system_error&) {
      SetLastError(index, Format("BrennickSerClose: Closure of thread failed on COM%d", index), false);
      return 0;
    }
  }
  r.device.reset();
  ClearRecord(r);
  open->store(0);
  Trace("COM%d Close\n", index);
  return 1;
}

int ServicePort::Open(int com_number, int* index, std::string* error, const PortMap& ports,
                      const ServicePortConfig* settings) {
  if (!OpenSerInit(&open_, com_number, index, error, ports)) return 0;
  const ServicePortConfig s = settings ? *settings : ServicePortConfig{};
  if (!BrennickSerSetup(&open_, *index, s.baud, s.parity, s.stop_bits, s.byte_size, s.response_timeout_ms)) {
    char text[kServiceErrorTextSize];
    if (BrennickSerReturnErr(&open_, *index, text)) *error = text;
    BrennickSerClose(&open_, *index);
    return 0;
  }
  connected_.store(1);
  return 1;
}

int ServicePort::Close(int index) {
  if (!connected()) return 1;
  if (!BrennickSerClose(&open_, index)) return 0;
  connected_.store(0);
  return 1;
}

}  // namespace torvane
