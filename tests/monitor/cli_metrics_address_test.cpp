// torvane-cli says where --metrics listens, against simulated handsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_flash_fixture.h"

namespace torvane {
namespace {

// Adds nothing to the flash fixture; it only gives these tests a suite name of their own.
class CliMetricsAddressTest : public test::CliFlashTest {};

// Port 0 is said as the port the system chose; an address the network
// reaches says so.
TEST_F(CliMetricsAddressTest, SaysTheAddressItListensOn) {
  StartHandsets({sim::HandsetConfig{}});
  // Port 0 lets the system pick any free port, so the test reads the real port back from the
  // metrics event.
  const test::CliOutput json = test::RunCli(Common() + " --ports COM5 --no-log --json --metrics 127.0.0.1:0", false);
  EXPECT_EQ(json.exit_code, 0) << json.text;
  const std::vector<nlohmann::json> events = test::JsonEvents(json.text);
  // The metrics event need not be the first one in the JSON stream, so it is searched for by its
  // event field.
  const auto metrics =
      std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) { return e["event"] == "metrics"; });
  ASSERT_NE(metrics, events.end()) << json.text;
  const nlohmann::json& said = *metrics;
  // A missing port field reads as 0, which the next check then fails.
  const int port = said.value("port", 0);
  EXPECT_GT(port, 0) << said.dump();
  EXPECT_EQ(said["address"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(said["reach"], "loopback");
  EXPECT_EQ(said["text"], "monitor: listening on 127.0.0.1:" + std::to_string(port));

  const test::CliOutput plain = test::RunCli(Common() + " --ports COM5 --no-log --plain --metrics 0.0.0.0:0");
  EXPECT_EQ(plain.exit_code, 0) << plain.text;
  // The pattern needs a nonzero port without leading zeros, at the start of a line.
  EXPECT_TRUE(std::regex_search(
      plain.text, std::regex("(^|\n)monitor: listening on 0\\.0\\.0\\.0:[1-9][0-9]*, every interface: reachable from "
                             "the network\n")))
      << plain.text;
}

}  // namespace
}  // namespace torvane
