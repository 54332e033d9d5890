#include "station/tamarin_card.h"

namespace torvane {

namespace {

class NoCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return 0; }
  void Write(std::int8_t, std::uint16_t) override {}
  std::uint16_t DORead(std::int8_t) override { return 0; }
  std::uint16_t Read(std::int8_t) override { return 0; }
  void End() override {}
};

}  // namespace

std::unique_ptr<PciDioCard> OpenCardLibrary(OperatorPrompt&) { return std::make_unique<NoCard>(); }

}  // namespace torvane
