/*
 * Simulates the card driver in memory. SimKernel holds the simulated cards, the driver's presence
 * and version, a capped log of requests and a count of open handles. Each SimHandle made by the
 * backend's factory shares the kernel through a shared_ptr, so the state outlives any one handle.
 * SimHandle::Control logs each request and passes it to WdStandIn::Control. The private overrides
 * Version, Scan, CardInfo, Register, Release, ConfigRead and Transfer read and change the shared
 * kernel's cards. Each SimCard has fixed resource items, a configuration space built from them,
 * and word arrays behind its spaces.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <vector>

#include "tamarindll/simulated_backend.h"
#include "tamarindll/tamarin_card.h"
#include "tamarindll/wd_stand_in.h"
#include "tamarindll/wd_records.h"

namespace tamarin {

namespace {

// These checks make sure that each register, scan and card-information record fits whole into a
// logged request's in and out copies.
static_assert(SimulatedRequest::kMaxRecord >= sizeof(WdCardRegister) &&
              SimulatedRequest::kMaxRecord >= sizeof(WdScan) && SimulatedRequest::kMaxRecord >= sizeof(WdCardInfo));

constexpr std::uint32_t kSimBus = 3;
constexpr std::uint32_t kIoBase = 0xE000;
constexpr std::uint32_t kIoStride = 0x100;
constexpr std::uint32_t kMemoryBase = 0xFEB00000;
constexpr std::uint32_t kMemoryStride = 0x10000;
constexpr std::uint32_t kFirstInterrupt = 16;

// The bridge's own registers, then the two local spaces the card uses.
constexpr std::uint32_t kBridgeBytes = 128;
constexpr std::uint32_t kIoSpaceBytes = 32;
constexpr std::uint32_t kMemorySpaceBytes = 4096;
constexpr std::uint32_t kConfigBytes = 256;

struct SimItem {
  std::uint32_t type;
  int bar;  // -1: the interrupt
  std::uint32_t base;
  std::uint32_t length;
};

class SimCard final : public SimulatedCard {
 public:
  SimCard(int index, SimulatedSpace space) : index_(index), space_(space) {
    // For card 1, the I/O base is 0xE100 and the memory base is 0xFEB10000. Its inputs sit at
    // 0xE180 and its outputs at 0xE1C0, 32 bytes each; in the memory variant they sit at
    // 0xFEB11000 and 0xFEB12000, 4096 bytes each.
    const std::uint32_t io = kIoBase + kIoStride * static_cast<std::uint32_t>(index);
    const std::uint32_t memory = kMemoryBase + kMemoryStride * static_cast<std::uint32_t>(index);
    const bool local_memory = space == SimulatedSpace::kMemory;
    const std::uint32_t local_bytes = local_memory ? kMemorySpaceBytes : kIoSpaceBytes;
    const std::uint32_t input_base = local_memory ? memory + kMemorySpaceBytes : io + 0x80;
    const std::uint32_t output_base = local_memory ? memory + 2 * kMemorySpaceBytes : io + 0xC0;
    const std::uint32_t local_type = local_memory ? kWdItemMemory : kWdItemIo;
    // The local spaces sit on BAR2 and BAR4, the indices kInputSpace and kOutputSpace name; the
    // interrupt item has no register.
    items_ = {
        {kWdItemMemory, 0, memory, kBridgeBytes},
        {kWdItemIo, 1, io, kBridgeBytes},
        {local_type, 2, input_base, local_bytes},
        {local_type, 4, output_base, local_bytes},
        {kWdItemInterrupt, -1, kFirstInterrupt + static_cast<std::uint32_t>(index), 0},
    };
    // Configuration bytes are stored little-endian, so offset 0 holds the vendor and offset 2 the
    // device.
    SetConfigWord(0x00, kCardDevice << 16 | kCardVendor);
    SetConfigWord(0x08, 0x11800001);  // data acquisition controller, revision 1
    for (const SimItem& item : items_) {
      if (item.bar < 0) continue;
      // I/O registers get bit 0 set, the flag MatchAddressSpaces tests; every base here has its
      // low flag bits clear.
      SetConfigWord(RegisterOffset(item.bar), item.base | (item.type == kWdItemIo ? 1u : 0u));
    }
    // Under the PCI layout, offset 0x3C holds the interrupt line and 0x3D the interrupt pin, here
    // set to 1.
    SetConfigWord(0x3C, 0x0100 | (kFirstInterrupt + static_cast<std::uint32_t>(index)));
  }

  // Only the first word of each local space is the card's word.
  void SetInputWord(std::uint16_t value) override { Local(2)[0] = value; }
  std::uint16_t InputWord() const override { return Local(2)[0]; }
  void SetOutputWord(std::uint16_t value) override { Local(4)[0] = value; }
  std::uint16_t OutputWord() const override { return Local(4)[0]; }
  SimulatedSpace Space() const override { return space_; }
  void SetHeldElsewhere(bool held) override { held_elsewhere_ = held; }
  bool Registered() const override { return registered_; }

  // The location is bus 3, slot equal to the index, function 0; FindCard(location) undoes this
  // mapping.
  WdLocation Location() const { return {kSimBus, static_cast<std::uint32_t>(index_), 0}; }
  bool HeldElsewhere() const { return held_elsewhere_; }
  void SetRegistered(bool registered) { registered_ = registered; }

  void FillResources(WdResources* resources) const {
    *resources = WdResources{};
    resources->item_count = static_cast<std::uint32_t>(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const SimItem& item = items_[i];
      resources->items[i].type = item.type;
      resources->items[i].resource = item.bar < 0 ? 0 : static_cast<std::uint32_t>(item.bar);
      resources->items[i].base = item.base;
      resources->items[i].length = item.length;
    }
  }

  std::optional<std::uint32_t> ConfigWord(std::uint32_t offset) const {
    // A read that is not aligned to 4 bytes, or that runs past 256 bytes, yields nothing, so
    // ConfigRead fails.
    if (offset % 4 != 0 || offset + 4 > kConfigBytes) return std::nullopt;
    std::uint32_t word = 0;
    // Bytes are assembled from the highest down: the bytes 01 00 80 11 at offset 0x08 give
    // 0x11800001.
    for (int b = 3; b >= 0; --b) word = word << 8 | config_[offset + static_cast<std::uint32_t>(b)];
    return word;
  }

  // The storage behind a memory item's range, for mapping; nullptr for other
  // items.
  std::uint16_t* MemoryOf(const WdItem& item) {
    if (item.type != kWdItemMemory) return nullptr;
    // Items 2 and 4 map only in the memory variant, because in the I/O variant they are I/O items
    // and fail the first check.
    if (item.resource == 2 || item.resource == 4) return Local(static_cast<int>(item.resource)).data();
    if (item.resource == 0) return bridge_.data();
    return nullptr;
  }

  // The word storage behind an I/O port of a local space, with the byte
  // offset in it; nullptr when no I/O space of the card holds `bytes` bytes
  // at `port`.
  std::uint8_t* IoByte(std::uint32_t port, std::uint32_t bytes) {
    for (const SimItem& item : items_) {
      // The whole access must lie inside the item. For card 1, port 0xE180 with 2 bytes lands on
      // the first input word, the one InputWord reads.
      if (item.type != kWdItemIo || port < item.base || port + bytes > item.base + item.length) continue;
      // The bridge's I/O item (BAR1) and its memory item (BAR0) share one storage.
      std::uint8_t* base = item.bar == 1 ? reinterpret_cast<std::uint8_t*>(bridge_.data())
                                         : reinterpret_cast<std::uint8_t*>(Local(item.bar).data());
      return base + (port - item.base);
    }
    return nullptr;
  }

 private:
  using Words = std::array<std::uint16_t, kMemorySpaceBytes / 2>;

  void SetConfigWord(std::uint32_t offset, std::uint32_t word) {
    for (int b = 0; b < 4; ++b) config_[offset + static_cast<std::uint32_t>(b)] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  // The storage of local space BAR2 (the inputs) or BAR4 (the outputs).
  Words& Local(int bar) { return bar == 2 ? input_ : output_; }
  const Words& Local(int bar) const { return bar == 2 ? input_ : output_; }

  int index_;
  SimulatedSpace space_;
  std::vector<SimItem> items_;
  std::array<std::uint8_t, kConfigBytes> config_{};
  Words bridge_{};
  Words input_{};
  Words output_{};
  bool held_elsewhere_ = false;
  bool registered_ = false;
};

class SimKernel final : public SimulatedDriver {
 public:
  explicit SimKernel(const SimulatedDriverOptions& options)
      : present_(options.present), version_(options.version) {
    // Cards get indices 0 to cards - 1.
    for (int i = 0; i < options.cards; ++i) cards_.emplace_back(std::make_unique<SimCard>(i, options.space));
    for (int i : options.held_elsewhere) {
      // A locked index beyond the card count is ignored here; the parser only caps it below 8.
      if (i >= 0 && i < options.cards) cards_[static_cast<std::size_t>(i)]->SetHeldElsewhere(true);
    }
  }

  void SetPresent(bool present) override { present_ = present; }
  void SetVersion(std::uint32_t version) override { version_ = version; }
  int CardCount() const override { return static_cast<int>(cards_.size()); }
  SimulatedCard* Card(int index) override { return FindCard(index); }
  std::size_t RequestCount() const override { return requests_.size(); }
  const SimulatedRequest* Request(std::size_t index) const override {
    return index < requests_.size() ? &requests_[index] : nullptr;
  }
  void ClearRequests() override { requests_.clear(); }
  int OpenHandles() const override { return open_handles_; }

  bool present() const { return present_; }
  std::uint32_t version() const { return version_; }
  SimCard* FindCard(int index) {
    return index >= 0 && index < CardCount() ? cards_[static_cast<std::size_t>(index)].get() : nullptr;
  }
  SimCard* FindCard(const WdLocation& location) {
    if (location.bus != kSimBus || location.function != 0) return nullptr;
    return FindCard(static_cast<int>(location.slot));
  }
  void HandleOpened() { ++open_handles_; }
  void HandleClosed() { --open_handles_; }

  SimulatedRequest& Record(SimulatedRequest::Kind kind) {
    // The log keeps only the newest kMaxRequests entries; the oldest is dropped first.
    if (requests_.size() == kMaxRequests) requests_.pop_front();
    SimulatedRequest& request = requests_.emplace_back();
    request.kind = kind;
    return request;
  }

 private:
  bool present_;
  std::uint32_t version_;
  std::vector<std::unique_ptr<SimCard>> cards_;
  std::deque<SimulatedRequest> requests_;
  int open_handles_ = 0;
};

class SimHandle final : public WdStandIn {
 public:
  explicit SimHandle(std::shared_ptr<SimKernel> kernel) : kernel_(std::move(kernel)) {}
  ~SimHandle() override { Close(); }

  bool Open() override {
    SimulatedRequest& request = kernel_->Record(SimulatedRequest::Kind::kOpen);
    // Open fails when the driver is absent, or when this handle is already open.
    request.ok = kernel_->present() && !open_;
    if (request.ok) {
      open_ = true;
      kernel_->HandleOpened();
    }
    return request.ok;
  }

  bool Control(std::uint32_t code, void* record, std::uint32_t size) override {
    SimulatedRequest& request = kernel_->Record(SimulatedRequest::Kind::kControl);
    request.code = code;
    request.size = size;
    // The record is copied before and after the call, so the log shows it both as sent and as
    // answered; bytes beyond kMaxRecord are not logged.
    const std::uint32_t kept = std::min(size, SimulatedRequest::kMaxRecord);
    std::memcpy(request.in, record, kept);
    request.ok = WdStandIn::Control(code, record, size);
    std::memcpy(request.out, record, kept);
    return request.ok;
  }

  void Close() override {
    if (!open_) return;
    // Closing gives up every registration this handle made, so other handles can register those
    // cards again.
    for (SimCard* card : registered_) card->SetRegistered(false);
    registered_.clear();
    open_ = false;
    kernel_->HandleClosed();
    // A close is logged only when the handle was open.
    kernel_->Record(SimulatedRequest::Kind::kClose).ok = true;
  }

 private:
  bool IsOpen() const override { return open_; }

  bool Version(WdVersion* r) override {
    r->version = kernel_->version();
    std::strncpy(r->description, "simulated card driver", sizeof r->description - 1);
    return true;
  }

  bool Scan(WdScan* r) override {
    r->count = 0;
    // A scan for another vendor or device succeeds with no cards found.
    if (r->vendor != kCardVendor || r->device != kCardDevice) return true;
    for (int i = 0; i < kernel_->CardCount() && r->count < kWdMaxScanCards; ++i) {
      r->cards[r->count++] = kernel_->FindCard(i)->Location();
    }
    return true;
  }

  bool CardInfo(WdCardInfo* r) override {
    SimCard* card = kernel_->FindCard(r->location);
    if (!card) return false;
    card->FillResources(&r->resources);
    return true;
  }

  bool Register(WdCardRegister* r) override {
    r->card_handle = 0;
    SimCard* card = kernel_->FindCard(r->location);
    if (!card) return false;
    // Shared registrations are not simulated: every one holds the card.
    if (card->HeldElsewhere() || card->Registered()) return true;
    WdResources& resources = r->resources;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(resources.item_count, kWdMaxItems); ++i) {
      WdItem& item = resources.items[i];
      // Memory items are pointed at the card's storage. I/O items are reached through Transfer
      // instead.
      if (std::uint16_t* memory = card->MemoryOf(item)) {
        item.transfer_address = item.base;
        SetMappedAddress(&item, memory);
      }
    }
    card->SetRegistered(true);
    registered_.push_back(card);
    r->card_handle = HandleOf(*card);
    return true;
  }

  bool Release(WdCardRegister* r) override {
    // Only registrations made through this handle can be released; any other handle value fails.
    const auto it = std::find_if(registered_.begin(), registered_.end(),
                                 [&](SimCard* card) { return HandleOf(*card) == r->card_handle; });
    if (it == registered_.end()) return false;
    (*it)->SetRegistered(false);
    registered_.erase(it);
    return true;
  }

  bool ConfigRead(WdConfigRead* r) override {
    SimCard* card = kernel_->FindCard(r->location);
    // Only 4-byte reads carrying the read flag are answered.
    if (!card || r->bytes != kWdConfigBytes || r->read != kWdConfigReadFlag) return false;
    const std::optional<std::uint32_t> word = card->ConfigWord(r->offset);
    if (!word) return false;
    SetConfigResult(r, *word);
    return true;
  }

  // I/O spaces of the cards this handle registered; memory is mapped instead.
  bool Transfer(WdTransfer* r) override {
    const std::optional<IoTransfer> transfer = IoTransferOf(*r);
    if (!transfer) return false;
    for (SimCard* card : registered_) {
      // The first card that this handle registered, and whose I/O item covers the port, takes the
      // transfer; a port on no registered card fails.
      std::uint8_t* at = card->IoByte(r->port, transfer->bytes);
      if (!at) continue;
      if (transfer->write) {
        StoreHostBytes(TransferDatum(*r), transfer->bytes, at);
      } else {
        SetTransferDatum(r, LoadHostBytes(at, transfer->bytes));
      }
      return true;
    }
    return false;
  }

  // The handle is slot + 1, so card 0 gets 1 and no registered card has handle 0.
  static std::uint32_t HandleOf(const SimCard& card) { return card.Location().slot + 1; }

  std::shared_ptr<SimKernel> kernel_;
  bool open_ = false;
  std::vector<SimCard*> registered_;
};

bool ParseNumber(std::string_view text, int* value) {
  // The whole text must be a number: "2x" and an empty value fail. A minus sign parses and is
  // checked by the caller.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SimulatedDriverOptions> ParseSimulatedOptions(std::string_view text) {
  SimulatedDriverOptions options;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    // "cards=2,mem" yields two parts, and a trailing comma ends the loop. A leading comma gives an
    // empty name that is not understood, and empty text keeps every default.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = part.find('=');
    const std::string_view name = part.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    const bool has_value = equals != std::string_view::npos;
    int number = 0;
    if (name == "io" && !has_value) {
      options.space = SimulatedSpace::kIo;
    } else if (name == "mem" && !has_value) {
      options.space = SimulatedSpace::kMemory;
    } else if (name == "nodriver" && !has_value) {
      options.present = false;
    } else if (name == "cards" && ParseNumber(value, &number) && number >= 0 && number <= kMaxSimulatedCards) {
      options.cards = number;
    } else if (name == "version" && ParseNumber(value, &number) && number >= 0) {
      options.version = static_cast<std::uint32_t>(number);
    } else if (name == "locked" && ParseNumber(value, &number) && number >= 0 && number < kMaxSimulatedCards) {
      options.held_elsewhere.push_back(number);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

SimulatedBackend MakeSimulatedBackend(const SimulatedDriverOptions& options) {
  auto kernel = std::make_shared<SimKernel>(options);
  // The factory captures the kernel, so the factory and every handle it makes keep the shared
  // state alive.
  return {kernel, [kernel] { return std::make_unique<SimHandle>(kernel); }};
}

}  // namespace tamarin
