#pragma once
// The PCI DIO card through the card library's exports.

#include <memory>

#include "station/dio_board.h"

namespace torvane {

class OperatorPrompt;

// The card library as the station calls it. Its messages (the failures it
// reports itself) go to `prompt`.
std::unique_ptr<PciDioCard> OpenCardLibrary(OperatorPrompt& prompt);

}  // namespace torvane
