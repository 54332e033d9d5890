// torvane-cli's command line: help, version, every bad invocation refused
// with a message that says what was wrong, and the listing commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using test::CliOutput;

const std::string kDataDir = TORVANE_TEST_DATA_DIR;

// A flash command that would get past the parser; the image need not exist
// for a refusal that comes first.
std::string Flash(const std::string& extra) {
  return "flash --program-dir " + kDataDir + " --platform Tessel_M1 --image fw.s3 " + extra;
}

TEST(CliArgs, HelpVersionAndBadInvocations) {
  const struct {
    std::string args;
    int code;
    const char* text;  // must appear in stdout + stderr
  } cases[] = {
      // Help for the program and for every command, on stdout, exit 0.
      {"--help", 0, "flash"},
      {"flash --help", 0, "115200, 230400, 460800, 921600"},
      {"flash --help", 0, "up to 32 ports, one per slot"},
      {"station --help", 0, "up to 8 ports, one per slot"},
      {"image --help", 0, "--window"},
      {"platforms --help", 0, "--program-dir"},
      {"models --help", 0, "--service-mode"},
      {"ports --help", 0, "by-id"},
      {"--version", 0, "torvane-cli " TORVANE_VERSION},
      // The common options before or after the command.
      {"--program-dir " + kDataDir + " --json platforms", 0, "Tessel_M1"},
      {"platforms --json --program-dir " + kDataDir, 0, "Tessel_M1"},
      // Bad invocations: 31 and the reason.
      {"", 31, "Usage"},
      {"flyaway", 31, "unknown command 'flyaway'"},
      {"platforms --bogus", 31, "--bogus"},
      {Flash("--ports COM5 --baud 9600"), 31, "'9600' is not a download rate; allowed: 115200, 230400, 460800, 921600"},
      {Flash("--ports COM5 --baud 12345"), 31, "allowed: 115200, 230400"},
      {Flash("--ports COM5 --baud 115200x"), 31, "'115200x' is not a download rate"},
      {Flash("--ports COM5 --verify --erase-unused"), 31, "--verify excludes --erase-unused"},
      {Flash("--ports COM5 --different-only --verify"), 31, "excludes"},
      {Flash("--ports COM5 --no-log --log-dir /tmp"), 31, "excludes"},
      {Flash("--ports COM5 --log-dir " + kDataDir + "no-such-dir"), 31, "--log-dir"},
      {"help flash", 0, "--ports"},
      {"help", 0, "flash"},
      {"help flyaway", 31, "no command 'flyaway'"},
      {Flash("--ports COM5 --power-settle-ms 10"), 31, "--power-settle-ms requires --power-control"},
      {Flash("--ports COM5 --power-control --nvm-finish-ms soon"), 31, "--nvm-finish-ms"},
      {Flash("--ports COM5 --plain --json"), 31, "--plain excludes --json"},
      {Flash(""), 31, "--ports is required"},
      {"flash --program-dir " + kDataDir + " --ports COM5 --image fw.s3", 31, "--platform is required"},
      {Flash("--ports COM1-COM33"), 31, "--ports names 33 ports; the station has 32 slots, one port each"},
      // A jig starts and hears positions 01 to 08 only.
      {"station --jig COM1 --program-dir " + kDataDir + " --platform Tessel_M1 --image fw.s3 --ports COM5-COM13", 31,
       "--ports names 9 ports; the jig has 8 positions, one port each"},
      {Flash("--ports COM5,,COM6"), 31, "bad --ports 'COM5,,COM6': an empty item"},
      {Flash("--ports COM7-COM5"), 31, "runs backwards"},
      {Flash("--ports COMX"), 31, "'COMX' is not COMn"},
      {Flash("--ports COM5 --model FooPhone"), 31,
       "unknown model \"FooPhone\"; the known models are Marl, Fenn, Sorrel, Yarrow, Tansy, Vetch"},
      // The model table matches case-sensitively: another case is no known model.
      {Flash("--ports COM5 --model marl_m1"), 31, "(model names are case-sensitive: Marl)"},
      {Flash("--ports COM5,COM5"), 31, "slot 1 (COM5) and slot 2 (COM5) are the same device /dev/ttyS4"},
      {"image x.s3", 31, "give --platform NAME or at least one --window"},
      {"image x.s3 --window 0:1 --window 1:1 --window 2:1 --window 3:1 --window 4:1", 31, "at most 4"},
      {"image x.s3 --window 0:1 --model-family 7", 31, "--model-family"},
      // Not a bad invocation, but a cause the operator is told.
      {"flash --program-dir /nonexistent/torvane/ --platform Tessel_M1 --image fw.s3 --ports COM5", 16,
       "program directory /nonexistent/torvane/ does not exist"},
      {"flash --program-dir " + kDataDir + " --platform Nowhere --image fw.s3 --ports COM5", 30, "no such platform; the platforms are Tessel_Passive"},
  };
  for (const auto& c : cases) {
    const CliOutput out = test::RunCliWithin(c.args, std::chrono::seconds(60));
    EXPECT_EQ(out.exit_code, c.code) << c.args << "\n" << out.text;
    EXPECT_NE(out.text.find(c.text), std::string::npos) << c.args << "\n" << out.text;
  }
}

// A script that asked for JSON gets the refusal as an event on stdout.
TEST(CliArgs, BadInvocationWithJsonPrintsOneErrorEvent) {
  const CliOutput out = test::RunCli("flash --json --baud 9600", false);
  EXPECT_EQ(out.exit_code, 31);
  const auto event = nlohmann::json::parse(out.text);
  EXPECT_EQ(event["event"], "error");
  EXPECT_EQ(event["code"], 31);
  EXPECT_NE(event["cause"].get<std::string>().find("--baud"), std::string::npos) << out.text;
}

TEST(CliArgs, ModelsListsTheTableOfTheProgramDirectory) {
  const CliOutput text = test::RunCli("models --program-dir " + kDataDir);
  EXPECT_EQ(text.exit_code, 0);
  for (const char* line : {"\n1        0      0x2000-0x3FFF, 0x8000-0x9FFF, 0xFF0000-0xFFFFFFFF ",
                           "\n4        1      0x20000000-0x2000FFFF, 0x21FD0000-0x21FDFFFF ",
                           "   first fragment + \"V\": 0x8000-0x1FFFF\n", "(none filled in)\n", " Marl\n",
                           "\nfallback 0      0x2000-0x3FFF, 0x8000-0x9FFF ", "names containing Vetch."}) {
    EXPECT_NE(text.text.find(line), std::string::npos) << line << "\n" << text.text;
  }
  const CliOutput json = test::RunCli("models --json --service-mode --program-dir " + kDataDir, false);
  ASSERT_EQ(json.exit_code, 0);
  const auto table = nlohmann::json::parse(json.text);
  ASSERT_EQ(table["rows"].size(), 37u);
  EXPECT_EQ(table["rows"][0]["fragments"], nlohmann::json::array());
  EXPECT_EQ(table["rows"][0]["reserved"][1]["end"], 0xDFFF);  // service mode
  EXPECT_EQ(table["rows"][2]["refine"][0]["after_first_fragment"], "C");
  EXPECT_EQ(table["rows"][3]["fragments"], nlohmann::json{"Marl"});
  EXPECT_EQ(table["fallback"]["reserved"][1]["end"], 0xDFFF);
  // The names --model takes, with what each selects.
  const auto models = table["models"];
  ASSERT_EQ(models.size(), 6u);
  EXPECT_EQ(models[2]["name"], "Sorrel");
  EXPECT_EQ(models[2]["family"], 3);
  EXPECT_EQ(models[2]["reserved"][1]["end"], 0xDFFF);
  EXPECT_EQ(models[5]["name"], "Vetch");
  EXPECT_EQ(models[5]["long_boot_ping"], true);

  // A program directory without the table runs on the one beside the program
  // (the build puts the data there), and says which file it read.
  test::TempDir empty;
  const std::string beside = std::filesystem::path(TORVANE_CLI).parent_path().string() + "/handsetModels.def";
  const CliOutput installed = test::RunCli("models --program-dir " + empty.dir());
  EXPECT_EQ(installed.exit_code, 0) << installed.text;
  EXPECT_EQ(installed.text.rfind(empty.dir() + " has no handsetModels.def; the installed table stands in.\n" +
                                     beside + ", reserved regions in factory mode:\n",
                                 0),
            0u)
      << installed.text;
  const CliOutput installed_json = test::RunCli("models --json --program-dir " + empty.dir(), false);
  ASSERT_EQ(installed_json.exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(installed_json.text)["file"], beside);
  // Its own table, broken, is refused rather than passed over.
  empty.Write("handsetModels.def", "[Fallback]\n");
  const CliOutput broken = test::RunCli("models --program-dir " + empty.dir());
  EXPECT_EQ(broken.exit_code, 16);
  EXPECT_NE(broken.text.find("torvane-cli: " + empty.dir() + "handsetModels.def: "), std::string::npos)
      << broken.text;
}

// Every name of one device gathers its COM numbers, through ports.map and
// symbolic links; a mapped device that is not there says so.
TEST(CliArgs, PortsShowsTheComNumbersOfEachDevice) {
  test::TempDir dir;
  std::filesystem::create_symlink("/dev/null", dir.path() / "stable-name");
  dir.Write("ports.map", "[Ports]\nCOM5=/dev/null\nCOM6=" + dir.dir() + "stable-name\nCOM7=" + dir.dir() +
                             "gone\n");
  const CliOutput out = test::RunCli("ports --json --program-dir " + dir.dir(), false);
  ASSERT_EQ(out.exit_code, 0) << out.text;
  const auto json = nlohmann::json::parse(out.text);
  int seen = 0;
  for (const auto& port : json["ports"]) {
    if (port["device"] == "/dev/null") {
      EXPECT_EQ(port["com"], (nlohmann::json{"COM5", "COM6"}));
      EXPECT_TRUE(port["exists"]);
      ++seen;
    } else if (port["device"] == dir.dir() + "gone") {
      EXPECT_EQ(port["com"], (nlohmann::json{"COM7"}));
      EXPECT_FALSE(port["exists"]);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2) << out.text;
  const CliOutput text = test::RunCli("ports --program-dir " + dir.dir());
  EXPECT_NE(text.text.find("COM5,COM6"), std::string::npos) << text.text;
  EXPECT_NE(text.text.find("(missing)"), std::string::npos) << text.text;
}

}  // namespace
}  // namespace torvane
