// The library's exports: thin calls into the one process-wide library state.

#include "tamarindll/driver_selection.h"
#include "tamarindll/simulated_driver.h"
#include "tamarindll/tamarin_library.h"
#include "tamarindll/tamarindll.h"

namespace {

constexpr std::uint8_t kLibraryVersion = 10;

// Everything the library keeps between calls. Never destroyed: a host that
// exits without End_Tamarin leaves the cards to the system, and nothing runs
// driver requests while the library is being unloaded.
struct TamarinProcess {
  tamarin::TamarinLibrary library;
  tamarin::DriverSelection drivers;
};

TamarinProcess& Process() {
  static TamarinProcess* const process = new TamarinProcess;
  return *process;
}

}  // namespace

extern "C" {

TAMARIN_API uint8_t Search_Tamarin(void) {
  TamarinProcess& process = Process();
  return process.library.Search(process.drivers.Current().factory);
}

TAMARIN_API void Write_Tamarin(int8_t card, uint16_t value) { Process().library.Write(card, value); }

TAMARIN_API uint16_t DORead_Tamarin(int8_t card) { return Process().library.DORead(card); }

TAMARIN_API uint16_t Read_Tamarin(int8_t card) { return Process().library.Read(card); }

TAMARIN_API void End_Tamarin(void) { Process().library.End(); }

TAMARIN_API uint8_t Version_Tamarin(void) { return kLibraryVersion; }

TAMARIN_API void Tamarin_SetMessageHandler(TamarinMessageHandler handler, void* context) {
  Process().library.SetMessageHandler(handler, context);
}

TAMARIN_API int Tamarin_SelectDriver(const char* selection) { return Process().drivers.Select(selection) ? 0 : -1; }

TAMARIN_API const char* Tamarin_ErrorText(void) { return Process().library.ErrorText().c_str(); }

TAMARIN_API tamarin::SimulatedDriver* Tamarin_SimulatedDriver(void) {
  return Process().drivers.Current().simulated.get();
}

}  // extern "C"
