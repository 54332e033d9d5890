// The retrying wrappers of programming, verification and the baud change
// against a flash loader in memory that refuses a command: each keeps its
// own texts (line ends included), output, budget and result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/flash_loader_handover.h"
#include "loader/flash_verification.h"
#include "loader/sector_walk.h"
#include "loader/step_retry.h"
#include "tests/support/memory_flash_bench.h"

namespace torvane {
namespace {

// Selects which wrapper a case drives: ProgramFlash, VerifyFlash or FLChangeBaud at 230400 baud.
enum class Run { kProgram, kVerify, kChangeBaud };

// One run of one wrapper: the command the bench's loader refuses and how often, and what the
// wrapper must return, print, not print and how many SYNC commands it must send.
struct WrapperCase {
  const char* what;
  Run run;
  bool usb;
  const char* refuse;  // a command as the loader records it
  // How many times the bench's loader refuses that command before accepting it.
  int times;
  ResultCode code;
  bool port_log_only;              // where the wrapper's lines go
  std::vector<std::string> lines;  // each as it stands in that output
  // Texts that must not appear. A bare text in lines with the same text plus "\n" here checks a
  // line that has no line end; for example, verify's "Retry 1: Setup" is printed without one.
  std::vector<std::string> absent;
  // Expected count of SYNC commands the loader records. Program's refused Setup expects 0 while
  // verify's expects 4, so only verify resynchronises around Setup.
  int syncs;
};

TEST(RetryWrappers, EachKeepsItsTextsBudgetAndResult) {
  // The baud pair shows that budget: one refusal succeeds after "Retry 1" with 2 SYNCs, but two
  // refusals give up after "Retry 1" with ERR_TOO_MANY_RETRIES and no "Retry 2". A refused close
  // on USB ends in ERR_ERASE_SECTOR, not ERR_CLOSE_SECTOR.
  const WrapperCase cases[] = {
      {"verify Setup refused five times", Run::kVerify, false, "SETP", 5, ERR_TOO_MANY_RETRIES, false,
       {"Retry 1: Setup", "Retry 4: Setup", "Giving up on Setup"},
       {"Retry 1: Setup\n", "Giving up on Setup\n", "Retry 5"}, 4},
      {"verify range refused five times", Run::kVerify, false, "VRFY", 5, ERR_TOO_MANY_RETRIES, false,
       {"Retry 4: VerifyData"}, {"Retry 4: VerifyData\n", "Giving up", "Retry 5"}, 4},
      {"program Setup refused five times", Run::kProgram, false, "SETP", 5, ERR_TOO_MANY_RETRIES, false,
       {"Retry 4: Setup\n", "Giving up on Setup\n"}, {"Retry 5"}, 0},
      {"last close refused five times", Run::kProgram, false, "CLOS 1", 5, ERR_CLOSE_SECTOR, true,
       {"Retry 4: CloseSector\n", "Giving up on CloseSector\n"}, {"Retry 5"}, 4},
      {"USB close refused five times", Run::kProgram, true, "CLOS 0", 5, ERR_ERASE_SECTOR, true,
       {"Retry 4: CloseSector\n", "Giving up on CloseSector"}, {"Giving up on CloseSector\n"}, 4},
      {"open refused five times", Run::kProgram, false, "OPEN 0/0 0x11", 5, ERR_OPEN_SECTOR, true,
       {"Retry 4: OpenSector\n", "Giving up on OpenSector\n"}, {"Retry 5"}, 4},
      {"baud refused once", Run::kChangeBaud, false, "BAUD 230400", 1, SUCCESS, false, {"Retry 1: BaudRate\n"},
       {"Giving up"}, 2},
      {"baud refused twice", Run::kChangeBaud, false, "BAUD 230400", 2, ERR_TOO_MANY_RETRIES, false,
       {"Retry 1: BaudRate\n", "Giving up on BaudRate\n"}, {"Retry 2"}, 1},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh two-sector bench per case, so refusals and counts never carry over from the case
    // before.
    test::MemoryFlashBench bench(2, 0x1000);
    bench.AddImage(0, 0x1FFF);
    bench.settings->usb_model = c.usb;
    bench.loader.Refuse(c.refuse, c.times);
    const auto job = bench.Job();
    ResultCode rc = SUCCESS;
    switch (c.run) {
      case Run::kProgram: rc = ProgramFlash(*job); break;
      case Run::kVerify: rc = VerifyFlash(*job); break;
      case Run::kChangeBaud: rc = FLChangeBaud(*job, 230400, 0); break;
    }
    EXPECT_EQ(rc, c.code) << bench.host.Log();
    // Close and open lines are checked only in the port's own output, the rest in the whole log.
    const std::string out = c.port_log_only ? bench.host.PortOnly() : bench.host.Log();
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const std::string& line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
    // Counted on every case, even ones that expect none.
    EXPECT_EQ(bench.Count("SYNC"), c.syncs);
  }
}

// A handset gone silent fails every resynchronisation, and each failed one
// skips the attempt after it: the give-up cause counts the attempts made,
// not the budget.
TEST(RetryWrappers, TheGiveUpCauseCountsTheAttemptsMade) {
  // Each case pairs a resync that always fails or always works with the attempts it must allow and
  // the start of the give-up cause.
  struct Case {
    const char* what;
    ResultCode (*resync)(LoaderJob&);
    int made;
    const char* cause;
  } cases[] = {
      {"every resync fails", [](LoaderJob&) -> ResultCode { return ERR_PROTOCOL; }, 1,
       "Giving up on SendData after 1 try in "},
      {"every resync works", [](LoaderJob&) -> ResultCode { return SUCCESS; }, 4,
       "Giving up on SendData after 4 tries in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemoryFlashBench bench(2, 0x1000);
    bench.AddImage(0, 0x1FFF);
    const auto job = bench.Job();
    // Four attempts, each failure followed by a resync. With a failing resync only the first
    // attempt is made (1 try); with a working one all four are made (4 tries).
    const RetryRules rules{.attempts = 4,
                           .resync = c.resync,
                           .on_resync_failure = ResyncFailure::kSkipAttempt,
                           .give_up_text = "Giving up on SendData\n",
                           .give_up_result = ERR_SEND_DATA};
    int made = 0;
    // The step counts each call and always times out, so every run uses up its budget and ends in
    // give_up_result.
    const ResultCode rc = RetryStep(*job, rules, [&] {
      ++made;
      return ERR_TIMEOUT;
    });
    EXPECT_EQ(rc, ERR_SEND_DATA);
    EXPECT_EQ(made, c.made);
    const std::string& cause = job->host.facts.failure_cause;
    // rfind at position 0 checks the cause starts with the text, which has "1 try" in the singular
    // and "4 tries" in the plural.
    EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    // The cause also names the last attempt's result by its symbol.
    EXPECT_NE(cause.find("(last: " + ResultCodeSymbol(ERR_TIMEOUT) + ")"), std::string::npos) << cause;
  }
}

}  // namespace
}  // namespace torvane
