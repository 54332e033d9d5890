// The card driver's requests answered from the kernel's PCI devices: the
// configuration space from each device's "config" file, the resources from
// its "resource" table, memory spaces mapped from "resourceN", I/O spaces
// read and written through "resourceN" at the port's offset. A registration
// holds an flock on the device's "resource" file, so a second program (or a
// second registration here) is refused while the first holds the card.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tamarindll/wd_driver.h"
#include "tamarindll/wd_records.h"
#include "tamarindll/wd_stand_in.h"

namespace tamarin {

namespace {

namespace fs = std::filesystem;

// Default root when SysfsDriverFactory gets an empty path; each entry in it is a device directory
// named domain:bus:slot.function.
constexpr char kPciDevicesRoot[] = "/sys/bus/pci/devices";
constexpr std::uint32_t kSysfsDriverVersion = 1000;
// Lines of the resource table that are base address registers; the ROM and
// bridge windows that follow are not offered.
constexpr int kBarCount = 6;
// Resource flags of the kernel's resource table.
constexpr std::uint64_t kResourceIo = 0x100;
constexpr std::uint64_t kResourceMemory = 0x200;

// Whole file as bytes; a missing or unreadable file yields an empty string rather than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Base 0 lets strtoul take the kernel's 0x-prefixed text as hex. Empty or unparsable text gives
// nullopt, which never equals a number, so Scan skips such a device; the value is truncated to 32
// bits.
std::optional<std::uint32_t> ReadHexFile(const fs::path& path) {
  const std::string text = ReadText(path);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (end == text.c_str()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The trailing %c raises the match count to 5 on any extra character, so only exact names pass.
// Domain and bus share one field, domain above bit 8: 0001:03:00.0 gives bus 0x103.
std::optional<WdLocation> LocationOf(const std::string& name) {
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  char tail = 0;
  if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &slot, &function, &tail) != 4) return std::nullopt;
  return WdLocation{domain << 8 | bus, slot, function};
}

// Inverse of LocationOf: bus 0x103, slot 0, function 0 gives 0001:03:00.0, the directory DeviceDir
// looks up.
std::string NameOf(const WdLocation& location) {
  char name[32];
  std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location.bus >> 8, location.bus & 0xFF, location.slot,
                location.function);
  return name;
}

// One base address register as the kernel lists it.
struct Resource {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t flags = 0;
};

// Reads at most kBarCount lines, so entry i is BAR i; parsing stops at the first line without
// three hex fields, leaving the later BARs out.
std::vector<Resource> ReadResources(const fs::path& device) {
  std::vector<Resource> resources;
  std::ifstream in(device / "resource");
  std::string line;
  while (static_cast<int>(resources.size()) < kBarCount && std::getline(in, line)) {
    Resource r;
    if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &r.start, &r.end, &r.flags) != 3) break;
    resources.push_back(r);
  }
  return resources;
}

// Owns one descriptor and closes it on destruction or reassignment; it moves but does not copy.
// Destroying a Registration therefore closes its lock file and drops the flock.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Unmaps on destruction; it is built even from a failed mmap, whose MAP_FAILED address the
// destructor skips.
class Mapping {
 public:
  Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
  ~Mapping() {
    if (address_ != MAP_FAILED) ::munmap(address_, length_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  void* address() const { return address_; }

 private:
  void* address_;
  std::size_t length_;
};

struct IoSpace {
  std::uint32_t base;
  std::uint32_t length;
  FileDescriptor file;
};

// What one registration holds: the lock, the mappings and the I/O files.
struct Registration {
  std::uint32_t handle = 0;
  FileDescriptor lock;
  std::vector<std::unique_ptr<Mapping>> mappings;
  std::vector<IoSpace> io;
};

class SysfsDriver final : public WdStandIn {
 public:
  explicit SysfsDriver(fs::path root) : root_(std::move(root)) {}
  ~SysfsDriver() override { Close(); }

  // Opening only checks that the root is a directory; device files are opened per request.
  bool Open() override {
    std::error_code ec;
    open_ = fs::is_directory(root_, ec);
    return open_;
  }

  // Clearing the registrations closes their files and unmaps their memory, releasing every lock
  // this handle held.
  void Close() override {
    registrations_.clear();
    open_ = false;
  }

 private:
  bool IsOpen() const override { return open_; }

  fs::path DeviceDir(const WdLocation& location) const { return root_ / NameOf(location); }

  bool Version(WdVersion* r) override {
    r->version = kSysfsDriverVersion;
    std::strncpy(r->description, "kernel PCI devices", sizeof r->description - 1);
    return true;
  }

  // Names are sorted so card indexes stay stable between handles, since OpenCard rescans on each
  // new handle and picks by index. Every match is counted, but only the first kWdMaxScanCards are
  // stored.
  bool Scan(WdScan* r) override {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    r->count = 0;
    for (const std::string& name : names) {
      const std::optional<WdLocation> location = LocationOf(name);
      if (!location) continue;
      if (ReadHexFile(root_ / name / "vendor") != r->vendor || ReadHexFile(root_ / name / "device") != r->device) {
        continue;
      }
      if (r->count < kWdMaxScanCards) r->cards[r->count] = *location;
      ++r->count;
    }
    return true;
  }

  // One item per usable BAR, with the BAR number kept in item.resource so Register can open
  // resourceN. Unassigned BARs carry zero flags and are skipped. Length is inclusive: start
  // 0xE000, end 0xE07F gives 128.
  bool CardInfo(WdCardInfo* r) override {
    const fs::path device = DeviceDir(r->location);
    std::error_code ec;
    if (!fs::is_directory(device, ec)) return false;
    WdResources& out = r->resources;
    out = WdResources{};
    const std::vector<Resource> resources = ReadResources(device);
    for (int bar = 0; bar < static_cast<int>(resources.size()); ++bar) {
      const Resource& res = resources[static_cast<std::size_t>(bar)];
      const std::uint32_t type = (res.flags & kResourceIo)       ? kWdItemIo
                                 : (res.flags & kResourceMemory) ? kWdItemMemory
                                                                 : kWdItemNone;
      // The items carry 32-bit addresses: a range above 4 GB cannot be one.
      if (type == kWdItemNone || res.end < res.start || res.end > 0xFFFFFFFF) continue;
      WdItem& item = out.items[out.item_count++];
      item.type = type;
      item.resource = static_cast<std::uint32_t>(bar);
      item.base = static_cast<std::uint32_t>(res.start);
      item.length = static_cast<std::uint32_t>(res.end - res.start + 1);
    }
    // An interrupt item is added only for a nonzero irq and only while the item array has room.
    const std::optional<std::uint32_t> irq = ReadHexFile(device / "irq");
    if (irq && *irq != 0 && out.item_count < kWdMaxItems) {
      WdItem& item = out.items[out.item_count++];
      item.type = kWdItemInterrupt;
      item.base = *irq;
    }
    return true;
  }

  // Locks the device's resource file without blocking. When the lock or any range fails it returns
  // true with card_handle 0, which the caller reads as a refusal, and the local Registration's
  // destructor undoes what was opened. Exclusive asks for LOCK_EX, which conflicts with any other
  // lock; shared registrations may coexist.
  bool Register(WdCardRegister* r) override {
    r->card_handle = 0;
    const fs::path device = DeviceDir(r->location);
    Registration registration;
    registration.lock = FileDescriptor(::open((device / "resource").c_str(), O_RDONLY | O_CLOEXEC));
    if (!registration.lock.ok()) return false;
    const int lock = (r->options & kWdRegisterExclusive) ? LOCK_EX : LOCK_SH;
    if (::flock(registration.lock.get(), lock | LOCK_NB) != 0) return true;  // held by someone else

    const std::uint32_t count = std::min<std::uint32_t>(r->resources.item_count, kWdMaxItems);
    for (std::uint32_t i = 0; i < count; ++i) {
      WdItem& item = r->resources.items[i];
      if (item.type != kWdItemMemory && item.type != kWdItemIo) continue;
      const fs::path file = device / ("resource" + std::to_string(item.resource));
      FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
      // A range the program may not reach would only fail later, word by word.
      if (!fd.ok()) return true;
      if (item.type == kWdItemIo) {
        registration.io.push_back(IoSpace{item.base, item.length, std::move(fd)});
        continue;
      }
      // Mappings cover whole pages: a 128-byte range on 4096-byte pages maps 4096 bytes from
      // offset 0 of resourceN.
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      const std::size_t length = (std::size_t{item.length} + page - 1) / page * page;
      auto mapping = std::make_unique<Mapping>(
          ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), length);
      if (mapping->address() == MAP_FAILED) return true;
      item.transfer_address = item.base;
      SetMappedAddress(&item, mapping->address());
      registration.mappings.push_back(std::move(mapping));
    }
    registration.handle = next_handle_++;
    r->card_handle = registration.handle;
    registrations_.push_back(std::move(registration));
    return true;
  }

  // Erasing the registration closes its files and unmaps its memory, freeing the card for others;
  // an unknown handle fails.
  bool Release(WdCardRegister* r) override {
    const auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                 [&](const Registration& reg) { return reg.handle == r->card_handle; });
    if (it == registrations_.end()) return false;
    registrations_.erase(it);
    return true;
  }

  // Only the one supported size and a read are accepted; the bytes come from the config file at
  // the given offset, and a short read fails.
  bool ConfigRead(WdConfigRead* r) override {
    if (r->bytes != kWdConfigBytes || r->read != kWdConfigReadFlag) return false;
    const FileDescriptor fd(::open((DeviceDir(r->location) / "config").c_str(), O_RDONLY | O_CLOEXEC));
    std::uint8_t bytes[kWdConfigBytes];
    if (!fd.ok() || ::pread(fd.get(), bytes, sizeof bytes, r->offset) != static_cast<ssize_t>(sizeof bytes)) {
      return false;
    }
    // Configuration space is little-endian whatever the host.
    const std::uint32_t word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    // Bytes B5 10 50 90 read at offset 0 give the word 0x905010B5.
    SetConfigResult(r, word);
    return true;
  }

  // I/O spaces only: memory spaces are mapped at registration.
  bool Transfer(WdTransfer* r) override {
    // A record IoTransferOf cannot turn into a width and direction fails here.
    const std::optional<IoTransfer> transfer = IoTransferOf(*r);
    if (!transfer) return false;
    // Computed in 64 bits so a port near the top cannot wrap. The datum must lie wholly inside one
    // registered I/O space, and the first such space across all registrations serves it.
    const std::uint64_t end = std::uint64_t{r->port} + transfer->bytes;
    for (const Registration& registration : registrations_) {
      for (const IoSpace& space : registration.io) {
        if (r->port < space.base || end > std::uint64_t{space.base} + space.length) continue;
        // Offset into resourceN: base 0xE000 and port 0xE002 give 2.
        const off_t at = static_cast<off_t>(r->port - space.base);
        // The kernel moves one datum of the asked width per call, in host order.
        std::uint8_t bytes[4];
        if (transfer->write) {
          StoreHostBytes(TransferDatum(*r), transfer->bytes, bytes);
          return ::pwrite(space.file.get(), bytes, transfer->bytes, at) == static_cast<ssize_t>(transfer->bytes);
        }
        if (::pread(space.file.get(), bytes, transfer->bytes, at) != static_cast<ssize_t>(transfer->bytes)) {
          return false;
        }
        SetTransferDatum(r, LoadHostBytes(bytes, transfer->bytes));
        return true;
      }
    }
    return false;
  }

  fs::path root_;
  bool open_ = false;
  std::uint32_t next_handle_ = 1;
  std::vector<Registration> registrations_;
};

}  // namespace

// An empty root selects the kernel's directory. The path is copied into the factory, and each call
// builds a fresh driver with its own registrations and handles.
std::optional<WdDriverFactory> SysfsDriverFactory(const std::string& root) {
  fs::path path = root.empty() ? fs::path(kPciDevicesRoot) : fs::path(root);
  return WdDriverFactory([path] { return std::make_unique<SysfsDriver>(path); });
}

WdDriverFactory PlatformDriverFactory() { return *SysfsDriverFactory(kPciDevicesRoot); }

}  // namespace tamarin
