/*
 * Adapts the card library's free functions to the PciDioCard interface, forwarding each method to
 * one library call. For as long as the adapter exists, the library's messages go to the operator
 * prompt it was given.
 */
#include "station/tamarin_card.h"

#include <string>

#include "platform/operator_prompt.h"
#include "tamarindll/tamarindll.h"

namespace torvane {

namespace {

class LibraryCard : public PciDioCard {
 public:
  explicit LibraryCard(OperatorPrompt& prompt) : prompt_(prompt) {
    // The library's own failures ("Failed opening WinDriver device", ...)
    // are message boxes for the operator.
    Tamarin_SetMessageHandler(
        [](const char* text, void* context) { static_cast<OperatorPrompt*>(context)->ShowMessage(text); }, &prompt_);
  }
  // Clearing the handler means the library never calls through a context after the adapter is
  // gone.
  ~LibraryCard() override { Tamarin_SetMessageHandler(nullptr, nullptr); }

  std::uint8_t Search() override { return Search_Tamarin(); }
  void Write(std::int8_t card, std::uint16_t value) override { Write_Tamarin(card, value); }
  std::uint16_t DORead(std::int8_t card) override { return DORead_Tamarin(card); }
  std::uint16_t Read(std::int8_t card) override { return Read_Tamarin(card); }
  void End() override { End_Tamarin(); }

 private:
  OperatorPrompt& prompt_;
};

}  // namespace

std::unique_ptr<PciDioCard> OpenCardLibrary(OperatorPrompt& prompt) { return std::make_unique<LibraryCard>(prompt); }

}  // namespace torvane
