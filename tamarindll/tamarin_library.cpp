/*
 * Keeps the cards opened by a search between the exported calls. Search closes earlier cards,
 * checks the driver on a short-lived handle, counts cards on another, then opens each card on its
 * own handle. Write, DORead and Read pick a card by index and move the word at offset 0 of its
 * output or input space, and End closes them all. Messages go to the installed handler, or to
 * stderr when none is set.
 */
#include "tamarindll/tamarin_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tamarindll/tamarin_texts.h"

namespace tamarin {

TamarinLibrary::~TamarinLibrary() { End(); }

void TamarinLibrary::SetMessageHandler(TamarinMessageHandler handler, void* context) {
  handler_ = handler;
  handler_context_ = context;
}

void TamarinLibrary::Show(const char* text) {
  if (handler_) {
    handler_(text, handler_context_);
    return;
  }
  const std::size_t length = std::strlen(text);
  std::fputs(text, stderr);
  // Output on stderr always ends in a newline; an empty text prints just one.
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
}

std::uint32_t TamarinLibrary::CountCards(const WdDriverFactory& factory) {
  const std::unique_ptr<WdDriver> driver = factory();
  if (!driver->Open()) {
    Keep(kTextOpenFailed);
    return 0;
  }
  WdScan scan{};
  if (!DriverVersionAccepted(*driver)) {
    Keep(kTextBadVersion);
  } else {
    ScanCards(*driver, &scan);
  }
  driver->Close();
  return scan.count;
}

std::uint8_t TamarinLibrary::Search(const WdDriverFactory& factory) {
  // The cards of an earlier search would otherwise keep their registrations
  // and lock this search out of them.
  End();

  {
    const std::unique_ptr<WdDriver> driver = factory();
    const char* failure = nullptr;
    if (!driver->Open()) {
      failure = kTextOpenFailed;
    } else if (!DriverVersionAccepted(*driver)) {
      failure = kTextBadVersion;
    }
    if (failure) {
      Show(failure);
      Show(kTextWdHandle);
    }
    driver->Close();
  }

  // Driver failures shown above do not stop the search: CountCards then finds no cards and the
  // search returns 0.
  const std::uint32_t found = CountCards(factory);
  if (found == 0) {
    Keep(kTextNoCards);
    return 0;
  }

  // At most kCardTableSize cards are opened; one that fails keeps a null slot but still counts in
  // the result.
  card_count_ = static_cast<std::int8_t>(std::min<std::uint32_t>(found, kCardTableSize));
  for (int i = 0; i < card_count_; ++i) {
    std::string failure;
    cards_[i] = OpenCard(i, factory, &failure);
    if (!cards_[i]) {
      error_text_ = failure;
      Show(error_text_.c_str());
    }
  }
  return static_cast<std::uint8_t>(card_count_);
}

TamarinCard* TamarinLibrary::CardAt(std::int8_t index) {
  // With two cards, index 3 shows the message, while 2 or -1 give nullptr without one; a failed
  // card's null slot also gives nullptr.
  if (card_count_ < index) {
    Show(kTextIndexOutOfRange);
    return nullptr;
  }
  if (index < 0 || index == card_count_) return nullptr;
  return cards_[index].get();
}

void TamarinLibrary::Write(std::int8_t index, std::uint16_t value) {
  if (TamarinCard* card = CardAt(index)) WriteCardWord(*card, kOutputSpace, 0, value);
}

std::uint16_t TamarinLibrary::DORead(std::int8_t index) {
  TamarinCard* card = CardAt(index);
  return card ? ReadCardWord(*card, kOutputSpace, 0) : 0;
}

std::uint16_t TamarinLibrary::Read(std::int8_t index) {
  TamarinCard* card = CardAt(index);
  return card ? ReadCardWord(*card, kInputSpace, 0) : 0;
}

void TamarinLibrary::End() {
  for (std::unique_ptr<TamarinCard>& card : cards_) {
    if (!card) continue;
    CloseCard(*card);
    card.reset();
  }
  card_count_ = 0;
}

}  // namespace tamarin
