#pragma once
// The library-wide state behind the exports: the card count and table of the
// last search, the text buffer, and where messages go. The exports use one
// process-wide instance (tamarin_exports.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tamarindll/tamarin_card.h"
#include "tamarindll/tamarindll.h"
#include "tamarindll/wd_driver.h"

namespace tamarin {

// The scan record lists no more cards than this.
inline constexpr std::size_t kCardTableSize = kWdMaxScanCards;

class TamarinLibrary {
 public:
  TamarinLibrary() = default;
  ~TamarinLibrary();
  TamarinLibrary(const TamarinLibrary&) = delete;
  TamarinLibrary& operator=(const TamarinLibrary&) = delete;

  // nullptr: messages go to stderr.
  void SetMessageHandler(TamarinMessageHandler handler, void* context);

  std::uint8_t Search(const WdDriverFactory& factory);
  void Write(std::int8_t card, std::uint16_t value);
  std::uint16_t DORead(std::int8_t card);
  std::uint16_t Read(std::int8_t card);
  void End();

  const std::string& ErrorText() const { return error_text_; }
  std::int8_t CardCount() const { return card_count_; }

 private:
  // The open card at `index`, or nullptr when the index does nothing; shows
  // the out-of-range text for an index above the count.
  TamarinCard* CardAt(std::int8_t index);
  void Show(const char* text);
  // Keeps `text` in the text buffer without showing it.
  void Keep(const char* text) { error_text_ = text; }
  // The count-only scan: the number of cards, or 0 with the reason kept.
  std::uint32_t CountCards(const WdDriverFactory& factory);

  std::int8_t card_count_ = 0;
  std::array<std::unique_ptr<TamarinCard>, kCardTableSize> cards_;
  std::string error_text_;
  TamarinMessageHandler handler_ = nullptr;
  void* handler_context_ = nullptr;
};

}  // namespace tamarin
