/*
 * Loads the port-access driver's library at construction and looks up its byte-write export. The
 * port counts as available only when that export was found, and every write goes through it.
 */
#include <windows.h>

#include "station/parallel_port.h"

namespace torvane {

namespace {

// The port-access driver's library, found by name when it is installed.
class DriverParallelPort : public ParallelPort {
 public:
  DriverParallelPort() {
    library_ = ::LoadLibraryA("dlportio.dll");
    if (library_ != nullptr) {
      // The cast goes through void* to turn the looked-up address into the driver's function type.
      write_ = reinterpret_cast<WriteFn>(reinterpret_cast<void*>(::GetProcAddress(library_, "DlPortWritePortUchar")));
    }
  }
  ~DriverParallelPort() override {
    if (library_ != nullptr) ::FreeLibrary(library_);
  }
  bool Available() const override { return write_ != nullptr; }
  std::string problem() const override {
    if (write_ != nullptr) return {};
    // Tells a missing library apart from a library that lacks the export.
    return library_ == nullptr ? "the port-access driver's library dlportio.dll is not installed"
                               : "dlportio.dll has no DlPortWritePortUchar";
  }
  void DlPortWritePortUchar(std::uint16_t port, std::uint8_t value) override {
    // Without the export a write does nothing.
    if (write_ != nullptr) write_(port, value);
  }

 private:
  using WriteFn = void(__stdcall*)(unsigned long, unsigned char);
  HMODULE library_ = nullptr;
  WriteFn write_ = nullptr;
};

}  // namespace

std::unique_ptr<ParallelPort> OpenSystemParallelPort(const std::string&) {
  return std::make_unique<DriverParallelPort>();
}

}  // namespace torvane
