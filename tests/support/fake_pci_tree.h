#pragma once
// The kernel's PCI device tree as the card library's Linux backend reads it,
// made of regular files in a scratch directory: vendor, device, irq, config,
// resource and one resourceN file per address space. What one run of a
// program writes into a space the next run reads, and a test sets inputs
// from outside. Needs nothing of the station, so the card library's own
// tests use it too.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace torvane::test {

// One base address register of a fake PCI function.
struct PciBar {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool io = false;  // I/O ports, else memory
};

class FakePciTree {
 public:
  static constexpr std::uint32_t kPlx = 0x10B5;
  static constexpr std::uint32_t kPlx9050 = 0x9050;
  // The spaces of a DIO card that the library uses: the input word at the
  // start of BAR2, the output word at the start of BAR4.
  static constexpr int kDioInput = 2;
  static constexpr int kDioOutput = 4;

  FakePciTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "torvane-pci-XXXXXX").string();
    if (::mkdtemp(templ.data())) base_ = templ;
    std::filesystem::create_directories(devices());
  }
  ~FakePciTree() {
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }
  FakePciTree(const FakePciTree&) = delete;
  FakePciTree& operator=(const FakePciTree&) = delete;

  std::filesystem::path devices() const { return base_ / "devices"; }
  // The driver selection (--driver, TAMARIN_DRIVER) that reaches this tree.
  std::string Driver() const { return "sysfs:" + devices().string(); }

  // A function with these ids and base address registers (BAR0-BAR5). Like
  // the kernel's tree, the entry is a link to the function's directory.
  void Add(const std::string& name, std::uint32_t vendor, std::uint32_t device, const std::vector<PciBar>& bars,
           std::uint32_t irq) {
    const std::filesystem::path dir = base_ / "functions" / name;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(dir, devices() / name);
    Write(dir / "vendor", Hex(vendor, 4) + "\n");
    Write(dir / "device", Hex(device, 4) + "\n");
    Write(dir / "irq", std::to_string(irq) + "\n");
    std::string config(64, '\0');
    PutLe(config, 0, device << 16 | vendor);
    std::string resource;
    for (std::size_t i = 0; i < 13; ++i) {  // six registers, the ROM, the bridge windows
      const PciBar bar = i < bars.size() ? bars[i] : PciBar{};
      const std::uint64_t end = bar.length ? bar.start + bar.length - 1 : 0;
      const std::uint64_t flags = bar.length ? (bar.io ? 0x40101 : 0x40200) : 0;
      resource += Hex(bar.start, 16) + " " + Hex(end, 16) + " " + Hex(flags, 16) + "\n";
      if (i >= 6 || bar.length == 0) continue;
      PutLe(config, 0x10 + 4 * i, static_cast<std::uint32_t>(bar.start) | (bar.io ? 1 : 0));
      Write(dir / ("resource" + std::to_string(i)), std::string(bar.length, '\0'));
    }
    Write(dir / "config", config);
    Write(dir / "resource", resource);
  }

  // DIO card number `index` (0-based) as the station's cards are wired: a
  // PLX 9050 at bus 3, slot `index`, with its input and output words on I/O
  // ports of their own. Returns its name in the tree.
  std::string AddDioCard(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "0000:03:%02x.0", index);
    std::vector<PciBar> bars(6);
    for (const int bar : {kDioInput, kDioOutput}) {
      bars[bar] = {0xE000u + 0x100u * static_cast<std::uint32_t>(index) + 0x40u * static_cast<std::uint32_t>(bar),
                   32, true};
    }
    Add(name, kPlx, kPlx9050, bars, 0);
    return name;
  }

  // The 16-bit word at `offset` of function `name`'s space `bar`, and
  // storing one. A store goes into the file in place: a running program
  // keeps it open, or mapped.
  std::uint16_t Word(const std::string& name, int bar, std::size_t offset = 0) const {
    const std::string bytes = Read(Space(name, bar));
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                      static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
  }
  void SetWord(const std::string& name, int bar, std::uint16_t value, std::size_t offset = 0) const {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    std::fstream file(Space(name, bar), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes, 2);
  }

  std::filesystem::path Space(const std::string& name, int bar) const {
    return devices() / name / ("resource" + std::to_string(bar));
  }
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  static std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
  }
  static void PutLe(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t b = 0; b < 4; ++b) bytes[offset + b] = static_cast<char>(value >> (8 * b));
  }

  std::filesystem::path base_;
};

}  // namespace torvane::test
