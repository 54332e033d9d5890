// The library's exports against the simulated driver: what a search finds
// and shows, the index rules of the word functions, the words on the card,
// and the requests the driver sees, record by record.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/tamarindll.h"
#include "tamarindll/wd_records.h"

namespace tamarin {
namespace {

// These texts are compared exactly, trailing newlines included, with what the message handler
// receives; kNoCards and kLocked are also compared with Tamarin_ErrorText.
const std::string kOpenFailed = "Failed opening WinDriver device\n";
const std::string kBadVersion = "Incorrect WinDriver version\n";
const std::string kWdHandle = " Error WD_Handle ! ";
const std::string kNoCards = "no cards found\n";
const std::string kLocked = "Failed locking device - already in use !";
const std::string kIndexOutOfRange = "Card out of range-1 of available cards\n";

using Shown = std::vector<std::string>;

class TamarinExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ending any earlier search first keeps cards from another test out of this one.
    End_Tamarin();
    Tamarin_SetMessageHandler(&Collect, &shown);
  }
  void TearDown() override {
    End_Tamarin();
    Tamarin_SetMessageHandler(nullptr, nullptr);
    // Clearing the handler and the selection gives the next test the defaults.
    Tamarin_SelectDriver(nullptr);
  }

  // A new simulated driver for the next search.
  SimulatedDriver& Simulate(const char* selection) {
    EXPECT_EQ(Tamarin_SelectDriver(selection), 0) << selection;
    SimulatedDriver* driver = Tamarin_SimulatedDriver();
    // Tamarin_SimulatedDriver is null for selections that are not simulated, which the selection
    // test relies on.
    EXPECT_NE(driver, nullptr);
    return *driver;
  }

  // context is the fixture's shown, so each message becomes one element.
  static void Collect(const char* text, void* context) { static_cast<Shown*>(context)->push_back(text); }

  Shown shown;
};

TEST_F(TamarinExportsTest, BeforeAnySearchNothingReachesTheDriver) {
  SimulatedDriver& driver = Simulate("sim");
  // Version_Tamarin answers without a request: the count stays 0 below.
  EXPECT_EQ(Version_Tamarin(), 10);
  EXPECT_EQ(Read_Tamarin(0), 0);
  EXPECT_EQ(DORead_Tamarin(0), 0);
  Write_Tamarin(0, 0xFFFF);
  EXPECT_EQ(shown, Shown{});
  EXPECT_EQ(driver.RequestCount(), 0u);
  // The write before any search leaves the card's output word at 0.
  EXPECT_EQ(driver.Card(0)->OutputWord(), 0);
}

TEST_F(TamarinExportsTest, SearchCountsShowsAndHolds) {
  struct Case {
    const char* selection;
    std::uint8_t count;
    Shown shown;
    std::optional<std::string> kept;  // the text buffer afterwards
    int held;                         // cards registered after the search
  };
  const std::vector<Case> cases = {
      {"sim:nodriver", 0, {kOpenFailed, kWdHandle}, kNoCards, 0},
      {"sim:version=430", 0, {kBadVersion, kWdHandle}, kNoCards, 0},
      {"sim:version=431", 1, {}, std::nullopt, 1},
      {"sim:cards=0", 0, {}, kNoCards, 0},
      {"sim:cards=3,mem", 3, {}, std::nullopt, 3},
      // A card another program holds still counts; its entry stays empty.
      {"sim:locked=0", 1, {kLocked}, kLocked, 0},
      {"sim:cards=3,locked=0,locked=2", 3, {kLocked, kLocked}, kLocked, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    // shown is a fixture member, so it is cleared for each case.
    shown.clear();
    SimulatedDriver& driver = Simulate(c.selection);
    EXPECT_EQ(Search_Tamarin(), c.count);
    EXPECT_EQ(shown, c.shown);
    // nullopt cases do not check the text buffer.
    if (c.kept) {
      EXPECT_EQ(Tamarin_ErrorText(), *c.kept);
    }
    int held = 0;
    // A locked card counts in the search result but is never registered: for
    // "sim:cards=3,locked=0,locked=2" the search returns 3, shows kLocked twice, and only card 1
    // is registered, on one open handle.
    for (int i = 0; i < driver.CardCount(); ++i) held += driver.Card(i)->Registered() ? 1 : 0;
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(driver.OpenHandles(), c.held);  // one handle per open card, none left over

    End_Tamarin();
    // End_Tamarin must release every registration and close every handle.
    for (int i = 0; i < driver.CardCount(); ++i) EXPECT_FALSE(driver.Card(i)->Registered()) << "card " << i;
    EXPECT_EQ(driver.OpenHandles(), 0);
  }
}

TEST_F(TamarinExportsTest, ASecondSearchReplacesTheFirst) {
  SimulatedDriver& driver = Simulate("sim:cards=2");
  ASSERT_EQ(Search_Tamarin(), 2);
  ASSERT_EQ(Search_Tamarin(), 2);
  EXPECT_EQ(shown, Shown{});
  // Two handles after two searches: the second search left no handles of the first open.
  EXPECT_EQ(driver.OpenHandles(), 2);
  driver.Card(1)->SetInputWord(0x0042);
  EXPECT_EQ(Read_Tamarin(1), 0x0042);
}

TEST_F(TamarinExportsTest, IndexRulesWithOneCard) {
  struct Case {
    std::int8_t index;
    bool out_of_range;  // shows the text once per call
  };
  // 1 equals the count: silently nothing. Negative: nothing.
  const std::vector<Case> cases = {{1, false}, {2, true}, {127, true}, {-1, false}, {-128, false}};
  SimulatedDriver& driver = Simulate("sim");
  ASSERT_EQ(Search_Tamarin(), 1);
  SimulatedCard& card = *driver.Card(0);
  card.SetInputWord(0x1111);
  card.SetOutputWord(0x2222);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.index));
    shown.clear();
    driver.ClearRequests();
    Write_Tamarin(c.index, 0xFFFF);
    // Every call returns 0 for the bad index.
    EXPECT_EQ(DORead_Tamarin(c.index), 0);
    EXPECT_EQ(Read_Tamarin(c.index), 0);
    // Each of the three calls shows the text once for an index above the count; index 1, equal to
    // the count, and negative indexes show nothing.
    EXPECT_EQ(shown, c.out_of_range ? Shown(3, kIndexOutOfRange) : Shown{});
    EXPECT_EQ(driver.RequestCount(), 0u);
    // The output word set directly stays, so none of the writes reached the card.
    EXPECT_EQ(card.OutputWord(), 0x2222);
  }
}

TEST_F(TamarinExportsTest, CardWordsThroughPortsOrMemory) {
  for (const char* selection : {"sim:cards=3,locked=1", "sim:cards=3,locked=1,mem"}) {
    SCOPED_TRACE(selection);
    shown.clear();
    SimulatedDriver& driver = Simulate(selection);
    ASSERT_EQ(Search_Tamarin(), 3);
    ASSERT_EQ(shown, Shown{kLocked});
    // ports records which space card 0 got, so the request count below can be checked for both
    // selections.
    const bool ports = driver.Card(0)->Space() == SimulatedSpace::kIo;

    // Each card its own words.
    for (int i : {0, 2}) {
      // Distinct words per card (0xA550 and 0xA552 in, 0x1230 and 0x1232 out) show that index i
      // reaches card i and no other.
      driver.Card(i)->SetInputWord(static_cast<std::uint16_t>(0xA550 + i));
      Write_Tamarin(static_cast<std::int8_t>(i), static_cast<std::uint16_t>(0x1230 + i));
    }
    for (int i : {0, 2}) {
      EXPECT_EQ(Read_Tamarin(static_cast<std::int8_t>(i)), 0xA550 + i);
      EXPECT_EQ(driver.Card(i)->OutputWord(), 0x1230 + i);
      // DORead_Tamarin gives back the word last written to the card.
      EXPECT_EQ(DORead_Tamarin(static_cast<std::int8_t>(i)), 0x1230 + i);
    }
    // The card that did not open is an empty entry.
    driver.Card(1)->SetInputWord(0x7777);
    Write_Tamarin(1, 0x5555);
    EXPECT_EQ(Read_Tamarin(1), 0);
    EXPECT_EQ(driver.Card(1)->OutputWord(), 0);
    // Using the empty entry shows no further message; kLocked is still the only one, from the
    // search.
    EXPECT_EQ(shown, Shown{kLocked});

    // I/O spaces take one port transfer per word; memory is mapped and
    // takes none.
    driver.ClearRequests();
    driver.Card(0)->SetInputWord(0x00FF);
    EXPECT_EQ(Read_Tamarin(0), 0x00FF);
    Write_Tamarin(0, 0xFF00);
    EXPECT_EQ(driver.Card(0)->OutputWord(), 0xFF00);
    // In I/O space the read and the write take one port transfer each, 2 in all; in memory space
    // they take 0.
    EXPECT_EQ(driver.RequestCount(), ports ? 2u : 0u);
    End_Tamarin();
  }
}

TEST_F(TamarinExportsTest, MessagesGoToStderrWithoutAHandler) {
  Tamarin_SetMessageHandler(nullptr, nullptr);
  Simulate("sim:nodriver");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Search_Tamarin(), 0);
  // Without a handler both texts go to stderr in order, followed by one newline.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kOpenFailed + kWdHandle + "\n");
}

// ---- The requests of one search, record by record ----------------------------

template <typename Record>
Record In(const SimulatedRequest& request) {
  Record record;
  // memcpy fills the record from the raw buffer whatever its alignment; the buffer must hold at
  // least sizeof(Record) bytes.
  std::memcpy(&record, request.in, sizeof record);
  return record;
}
template <typename Record>
Record Out(const SimulatedRequest& request) {
  Record record;
  std::memcpy(&record, request.out, sizeof record);
  return record;
}

const char* RequestName(std::uint32_t code) {
  switch (code) {
    case kWdVersion: return "version";
    case kWdScanCards: return "scan cards";
    case kWdCardInfo: return "card information";
    case kWdCardRegister: return "register card";
    case kWdCardRelease: return "release card";
    case kWdConfigRead: return "configuration read";
    case kWdPortTransfer: return "port transfer";
    // An unknown code is named "?".
    default: return "?";
  }
}

// One line per request, with the fields that tell requests of a kind apart.
std::string Describe(const SimulatedRequest& r) {
  char line[160];
  // Open and close requests carry no code, so their kind alone describes them.
  if (r.kind == SimulatedRequest::Kind::kOpen) return r.ok ? "open" : "open (refused)";
  if (r.kind == SimulatedRequest::Kind::kClose) return "close";
  // The name is padded to 18 characters and the size right-aligned to 3: "version" gets 11 spaces,
  // then the literal space, then "104", as in the expected lines; "configuration read" fills all
  // 18, so " 32" follows it with two spaces.
  int n = std::snprintf(line, sizeof line, "0x%08x %-18s %3u B%s", r.code, RequestName(r.code), r.size,
                        r.ok ? "" : " (refused)");
  const auto more = [&](const char* format, auto... values) {
    // Each piece is appended at the current end and n grows by its length.
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, values...);
  };
  switch (r.code) {
    case kWdVersion: more("  -> version %u", Out<WdVersion>(r).version); break;
    case kWdScanCards: {
      const WdScan in = In<WdScan>(r), out = Out<WdScan>(r);
      // The scan shows the vendor and device asked for and the count returned.
      more("  vendor 0x%04x device 0x%04x -> %u card(s)", in.vendor, in.device, out.count);
      break;
    }
    case kWdCardInfo: {
      const WdCardInfo in = In<WdCardInfo>(r), out = Out<WdCardInfo>(r);
      more("  bus %u slot %u function %u -> %u items", in.location.bus, in.location.slot, in.location.function,
           out.resources.item_count);
      break;
    }
    case kWdCardRegister:
    case kWdCardRelease: {
      // Register and release share one record layout, so one branch shows the handle sent and the
      // handle returned for both.
      const WdCardRegister in = In<WdCardRegister>(r), out = Out<WdCardRegister>(r);
      more("  options %u items %u handle %u -> %u", in.options, in.resources.item_count, in.card_handle,
           out.card_handle);
      break;
    }
    case kWdConfigRead: {
      const WdConfigRead in = In<WdConfigRead>(r);
      more("  offset 0x%02x bytes %u read %u", in.offset, in.bytes, in.read);
      break;
    }
    case kWdPortTransfer: {
      const WdTransfer in = In<WdTransfer>(r);
      more("  command %u port 0x%04x bytes %u", in.command, in.port, in.bytes);
      break;
    }
    default: break;
  }
  return line;
}

TEST_F(TamarinExportsTest, RequestsOfASearchForOneCard) {
  SimulatedDriver& driver = Simulate("sim");
  driver.Card(0)->SetInputWord(0x0005);
  ASSERT_EQ(Search_Tamarin(), 1);
  // Marks where the search's requests end, so the listing can flag that point.
  const std::size_t search_requests = driver.RequestCount();
  EXPECT_EQ(Read_Tamarin(0), 0x0005);
  Write_Tamarin(0, 0x0400);
  End_Tamarin();

  // The listing goes to stdout so a failing comparison can be read against the actual requests.
  std::cout << "Requests of Search_Tamarin, Read_Tamarin(0), Write_Tamarin(0, 0x0400), End_Tamarin"
            << " with one simulated card:\n";
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < driver.RequestCount(); ++i) {
    seen.push_back(Describe(*driver.Request(i)));
    std::printf("%3zu %s%s\n", i + 1, seen.back().c_str(), i + 1 == search_requests ? "   <- search done" : "");
  }
  std::fflush(stdout);

  const std::vector<std::string> expected = {
      // The first open and version check.
      "open",
      "0x95382443 version            104 B  -> version 1000",
      "close",
      // The count-only scan.
      "open",
      "0x95382443 version            104 B  -> version 1000",
      "0x9538243b scan cards         612 B  vendor 0x10b5 device 0x9050 -> 1 card(s)",
      "close",
      // Card 0 opened on its own handle.
      "open",
      "0x95382443 version            104 B  -> version 1000",
      "0x9538243b scan cards         612 B  vendor 0x10b5 device 0x9050 -> 1 card(s)",
      "0x9538243f card information   576 B  bus 3 slot 0 function 0 -> 5 items",
      "0x95382523 register card      708 B  options 1 items 5 handle 0 -> 1",
      // BAR0 memory, BAR1 and BAR2 I/O at once; BAR4 after the empty BAR3.
      "0x9538246b configuration read  32 B  offset 0x10 bytes 4 read 1",
      "0x9538246b configuration read  32 B  offset 0x14 bytes 4 read 1",
      "0x9538246b configuration read  32 B  offset 0x18 bytes 4 read 1",
      "0x9538246b configuration read  32 B  offset 0x1c bytes 4 read 1",
      "0x9538246b configuration read  32 B  offset 0x20 bytes 4 read 1",
      // The words: input at BAR2, output at BAR4.
      "0x9538240f port transfer       24 B  command 21 port 0xe080 bytes 2",
      "0x9538240f port transfer       24 B  command 24 port 0xe0c0 bytes 2",
      "0x953824af release card       708 B  options 1 items 5 handle 1 -> 1",
      "close",
  };
  EXPECT_EQ(seen, expected);
  // 17 requests: 3 for the version check, 4 for the count scan, then 10 to open card 0 (open,
  // version, scan, card information, registration and five configuration reads).
  EXPECT_EQ(search_requests, 17u);

  // The registration went out with the interrupt dropped and the location set.
  const auto registration = In<WdCardRegister>(*driver.Request(11));
  EXPECT_EQ(registration.location.bus, 3u);
  // The fifth item goes out as kWdItemNone, the dropped interrupt; the first four keep their
  // memory and I/O types.
  const std::vector<std::uint32_t> types = {kWdItemMemory, kWdItemIo, kWdItemIo, kWdItemIo, kWdItemNone};
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(registration.resources.items[i].type, types[i]) << i;
  // The transfers: one datum, the data word right behind the record.
  const auto transfer = In<WdTransfer>(*driver.Request(17));
  EXPECT_EQ(transfer.transfers, 1u);
  EXPECT_EQ(transfer.options, 0u);
  EXPECT_EQ(transfer.data_offset, 24u);
  // Index 18 is the write; the card's output word confirms that 0x0400 arrived.
  const auto write = In<WdTransfer>(*driver.Request(18));
  EXPECT_EQ(write.command, kWdWriteWord);
  EXPECT_EQ(driver.Card(0)->OutputWord(), 0x0400);
}

}  // namespace
}  // namespace tamarin
