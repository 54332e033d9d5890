// torvane-sim's command line: what each option sets in the handsets and the
// station line, the refusals, and the exit codes the scripts rely on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/sim_options.h"
#include "tests/support/temp_dir.h"

// posix_spawn is handed environ, so the child runs with this test's environment.
extern char** environ;

namespace torvane::sim::test {
namespace {

// error holds either CLI11's parse message or BuildSimRun's refusal. run is meaningful only when
// ok is true.
struct Parsed {
  bool ok = false;
  std::string error;
  SimRun run;
};

// The program's own parse and build, after the program name.
Parsed Parse(std::vector<std::string> args) {
  // CLI11 treats the first argument as the program name, so one is put in front.
  args.insert(args.begin(), "torvane-sim");
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must outlive the parse.
  for (std::string& a : args) argv.push_back(a.data());
  CLI::App app{"", "torvane-sim"};
  SimOptions options;
  DeclareSimOptions(app, options);
  Parsed parsed;
  // Unknown options, missing values and failed option checks throw CLI::ParseError and never reach
  // BuildSimRun. Refusals that involve several options together come from BuildSimRun.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    parsed.error = e.what();
    return parsed;
  }
  parsed.ok = BuildSimRun(options, &parsed.run, &parsed.error);
  return parsed;
}

// Count 2 from first COM 7 makes handsets COM7 and COM8. Directories gain a trailing slash. "3.4"
// becomes major 3 and minor 4. --no-pacing applies to the handsets and to the station line alike.
TEST(SimCommandLine, EveryOptionReachesEveryHandsetAndTheStationLine) {
  const Parsed p = Parse({"--count", "2", "--first-com", "7", "--types-dir", "types", "--out", "out", "--family", "5",
                          "--chip", "intel:0x0020:0x880d@0x100000", "--ping-delay", "0", "--boot-version", "3.4",
                          "--boot-type", "7", "--rom-id", "ABCD", "--uart", "2", "--max-transfer", "1024",
                          "--id-register", "0x20000", "--info-length", "16", "--no-setup-loader", "--setup-version",
                          "1.9", "--setup-type", "3", "--fl-version", "6.1", "--uart-letter", "B", "--max-tx", "65536",
                          "--max-rx", "2048", "--speeds", "9600,19200", "--message", "hello there", "--firmware",
                          "--service-baud", "9600", "--nvm-done-from", "4", "--power-window-ms", "10", "--no-pacing",
                          "--station-line", "COM1", "--jig-seat-ms", "0", "--jig-positions", "2,4", "--jig-cr-only",
                          "--jig-silent"});
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.run.handsets.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const HandsetConfig& h = p.run.handsets[static_cast<std::size_t>(k)];
    SCOPED_TRACE(k);
    EXPECT_EQ(h.com_number, 7 + k);
    EXPECT_EQ(h.types_dir, "types/");
    EXPECT_EQ(h.output_dir, "out/");
    EXPECT_EQ(h.family, 5);
    ASSERT_EQ(h.chips.size(), 1u);
    // Only the kind, the device after the second colon and the base after '@' are checked from the
    // chip text.
    EXPECT_EQ(h.chips[0].kind, ChipKind::kIntel);
    EXPECT_EQ(h.chips[0].device, 0x880du);
    EXPECT_EQ(h.chips[0].base, 0x100000u);
    EXPECT_EQ(h.ping_delay, 0u);
    EXPECT_EQ(h.boot_major, 3);
    EXPECT_EQ(h.boot_minor, 4);
    EXPECT_EQ(h.boot_type, 7);
    EXPECT_EQ(h.rom_id, "ABCD");
    EXPECT_EQ(h.uart, 2);
    EXPECT_EQ(h.max_transfer, 1024u);
    EXPECT_EQ(h.id_register, 0x20000u);
    EXPECT_EQ(h.info_length, 16u);
    EXPECT_FALSE(h.setup_loader);
    EXPECT_EQ(h.setup_major, 1);
    EXPECT_EQ(h.setup_minor, 9);
    EXPECT_EQ(h.setup_type, 3);
    EXPECT_EQ(h.fl_major, 6);
    EXPECT_EQ(h.fl_minor, 1);
    EXPECT_EQ(h.uart_letter, 'B');
    EXPECT_EQ(h.max_tx, 65536u);
    EXPECT_EQ(h.max_rx, 2048u);
    EXPECT_EQ(h.speeds, (std::vector<std::uint32_t>{9600, 19200}));
    EXPECT_EQ(h.message_text, "hello there");
    EXPECT_TRUE(h.firmware);
    EXPECT_EQ(h.service_baud, 9600u);
    EXPECT_EQ(h.nvm_done_from, 4u);
    EXPECT_EQ(h.power_up_window_ms, 10u);
    EXPECT_FALSE(h.pacing);
  }
  ASSERT_TRUE(p.run.station.has_value());
  const StationLineConfig& s = *p.run.station;
  EXPECT_EQ(s.com_number, 1);
  EXPECT_EQ(s.output_dir, "out/");
  EXPECT_FALSE(s.pacing);
  EXPECT_EQ(s.seat_delay_ms, 0);
  EXPECT_EQ(s.jig_positions, (std::vector<int>{2, 4}));
  EXPECT_TRUE(s.jig_cr_only);
  EXPECT_TRUE(s.jig_silent);
  // The run keeps the --out value as given, while the handsets and the station get it with a slash
  // added.
  EXPECT_EQ(p.run.out_dir, "out");
}

// Numbers as C writes them, the last of a repeated option, empty lists, and
// where the chip types are looked for.
TEST(SimCommandLine, ValuesAsScriptsGiveThem) {
  const HandsetConfig defaults;
  struct Case {
    std::vector<std::string> args;
    std::vector<int> coms;
    std::vector<std::uint32_t> speeds;
    std::string types_dir;
  };
  // With no options there is one handset on COM5. "0x3" is read as hex and "010" as octal, so 8
  // gives COMs 8, 9 and 10. A repeated --count keeps its last value. An empty --speeds gives an
  // empty list. 0x1c200 is 115200, a trailing comma adds nothing, and the last --speeds replaces
  // the earlier one. --program-dir supplies the types directory unless --types-dir is given.
  const Case cases[] = {
      {{}, {5}, defaults.speeds, "./"},
      {{"--count", "0x3", "--first-com", "010"}, {8, 9, 10}, defaults.speeds, "./"},
      {{"--count", "2", "--count", "3"}, {5, 6, 7}, defaults.speeds, "./"},
      {{"--speeds", ""}, {5}, {}, "./"},
      {{"--speeds", "9600", "--speeds", "115200,0x1c200,"}, {5}, {115200, 115200}, "./"},
      {{"--program-dir", "station"}, {5}, defaults.speeds, "station/"},
      {{"--program-dir", "station", "--types-dir", "types/"}, {5}, defaults.speeds, "types/"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_TRUE(p.ok) << p.error;
    std::vector<int> coms;
    for (const HandsetConfig& h : p.run.handsets) {
      coms.push_back(h.com_number);
      EXPECT_EQ(h.speeds, c.speeds);
      EXPECT_EQ(h.types_dir, c.types_dir);
      // Without --out, each handset's output directory stays empty.
      EXPECT_EQ(h.output_dir, "");
    }
    EXPECT_EQ(coms, c.coms);
    EXPECT_FALSE(p.run.station.has_value());
  }
}

TEST(SimCommandLine, FaultsGoToTheirHandsetInTheOrderGiven) {
  // "COM6:..." goes only to the handset on COM6, the second one. "silent" with no COM number goes
  // to both handsets, after any faults each already had.
  const Parsed p = Parse({"--count", "2", "--fault", "COM6:drop:SETP@1", "--fault", "silent"});
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.run.handsets.size(), 2u);
  ASSERT_EQ(p.run.handsets[0].faults.size(), 1u);
  EXPECT_EQ(p.run.handsets[0].faults[0].kind, FaultKind::kSilent);
  ASSERT_EQ(p.run.handsets[1].faults.size(), 2u);
  EXPECT_EQ(p.run.handsets[1].faults[0].kind, FaultKind::kDrop);
  EXPECT_EQ(p.run.handsets[1].faults[0].word, MakeFourCC("SETP"));
  EXPECT_EQ(p.run.handsets[1].faults[1].kind, FaultKind::kSilent);
}

// An empty --jig-positions gives a set but empty list, which is not the same as leaving the option
// out.
TEST(SimCommandLine, EmptyJigPositionsMeanNoHandsetIsSeated) {
  const Parsed p = Parse({"--station-line", "1", "--jig-positions", ""});
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_TRUE(p.run.station.has_value());
  ASSERT_TRUE(p.run.station->jig_positions.has_value());
  EXPECT_TRUE(p.run.station->jig_positions->empty());
}

TEST(SimCommandLine, RefusalsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // part of the message
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--count", "2", "extra"}, "extra"},
      {{"--count"}, "--count"},
      {{"--count", "0"}, "--count"},
      {{"--count", "33"}, "--count"},
      {{"--count", "3x"}, "--count"},
      {{"--count", "0", "--count", "3"}, "--count"},
      {{"--id-register", "0x100000000"}, "--id-register"},
      {{"--family", "7"}, "--family"},
      {{"--boot-version", "2"}, "--boot-version"},
      {{"--fl-version", "2.256"}, "--fl-version"},
      {{"--rom-id", "CAL"}, "--rom-id"},
      {{"--uart-letter", "C"}, "--uart-letter"},
      {{"--speeds", "1,2,3,4,5,6"}, "--speeds"},
      {{"--speeds", "1,,2"}, "--speeds"},
      {{"--service-baud", "0"}, "--service-baud"},
      {{"--station-line", "COM0"}, "--station-line"},
      {{"--station-line", "1", "--jig-positions", "9"}, "--jig-positions"},
      {{"--jig-silent"}, "--station-line"},
      {{"--firmware=0"}, "firmware"},
      {{"--chip", "amd"}, "chip 'amd' is not"},
      {{"--fault", "COM5:nosuch"}, "unknown fault 'nosuch'"},
      {{"--count", "3", "--station-line", "7"}, "the station line's COM number is a handset's"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(p.ok);
    // Each expected text needs only to appear somewhere in the message.
    EXPECT_NE(p.error.find(c.said), std::string::npos) << p.error;
  }
}

// code stays -1 when the spawn fails, when waitpid fails, or when the child does not exit
// normally.
struct Exit {
  int code = -1;
  std::string out, err;
};

// Runs torvane-sim to its end with `args`; for command lines that end it.
Exit RunSim(std::vector<std::string> args) {
  // The files land in a temporary directory and are read back before it goes out of scope.
  const torvane::test::TempDir tmp;
  const std::string out = (tmp.path() / "out.txt").string(), err = (tmp.path() / "err.txt").string();
  args.insert(args.begin(), TORVANE_SIM_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File descriptors 1 and 2 of the child go to these files, so its standard output and standard
  // error can be compared separately.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be the program's path.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Exit exit;
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return exit;
  exit.code = WEXITSTATUS(status);
  exit.out = tmp.ReadFile("out.txt");
  exit.err = tmp.ReadFile("err.txt");
  return exit;
}

// Every refusal exits with 2, writes nothing to standard output, and puts a standard-error message
// that starts with "torvane-sim: "; rfind from position 0 checks that prefix. The info-length
// refusal names the handset by its COM number, COM5 by default.
TEST(SimCommandLine, TheProgramExitsWithTwoOnWhatItRefuses) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--bogus"}, "torvane-sim: The following argument was not expected: --bogus"},
      {{"--count", "0"}, "torvane-sim: --count: "},
      {{"--jig-silent"}, "torvane-sim: --jig-silent requires --station-line"},
      {{"--types-dir", TORVANE_TEST_DATA_DIR, "--info-length", "30"}, "torvane-sim: COM5: PC_INFO reply length"},
  };
  for (const Case& c : cases) {
    const Exit e = RunSim(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.err.rfind(c.said, 0), 0u) << e.err;
    EXPECT_EQ(e.out, "");
  }
}

// --help exits with 0 and writes to standard output only. Options that take a value are listed
// with their placeholder.
TEST(SimCommandLine, HelpListsTheOptionsOnStandardOutput) {
  const Exit e = RunSim({"--help"});
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.err, "");
  for (const char* option : {"--count N", "--program-dir DIR", "--fault [COMn:]SPEC", "--station-line COMn",
                             "--jig-silent"}) {
    EXPECT_NE(e.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace torvane::sim::test
