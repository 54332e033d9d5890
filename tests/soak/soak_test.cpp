// Random jobs with random faults against simulated handsets. Whatever goes
// wrong, a job may end in a failure code, but never in success with a flash
// that differs from the image.
//
// TORVANE_SOAK_SEED picks the first seed (default: time based), and
// TORVANE_SOAK_SECONDS the time budget (default 120); every round prints its
// seed so that a failure can be replayed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "loader/boot_loader.h"
#include "loader/flash_loader_handover.h"
#include "loader/flash_verification.h"
#include "loader/sector_walk.h"
#include "sim/fault_plan.h"
#include "tests/e2e/station_bench.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

struct Platform {
  const char* name;
  ModelFamily family;
};

// Faults whose effects end within seconds; lost answers and unplugging cost
// a full command time-out each and are left to the fault tests.
const char* const kFaults[] = {
    "error:TXDT@{n}",  "error:OPEN@{n}", "error:CLOS@{n}", "error:SETP@{n}", "bad-crc:TXDT@{n}",
    "bad-crc:VRFY@{n}", "msg:TXDT@{n}",  "dump:CLOS@{n}",  "nack:data@{n}",  "bad-crc:info@{n}",
    "flip-bit={addr}",  "error:VRFY@{n}", "astray:TXDT@{n}",
};

// Codes a job may end with under these faults.
bool Allowed(ResultCode rc) {
  switch (rc) {
    case SUCCESS:
    case ERR_CMD_FAILED:
    case ERR_CRC:
    case ERR_TIMEOUT:
    case ERR_PROTOCOL:
    case ERR_TOO_MANY_RETRIES:
    case ERR_CLOSE_SECTOR:
    case ERR_OPEN_SECTOR:
    case ERR_SEND_DATA:
    case ERR_VERIFY_DIFFERENCE:
      return true;
    default:
      return false;
  }
}

TEST(Soak, RandomJobsNeverSucceedWithADifferentFlash) {
  const std::uint32_t first_seed =
      EnvNumber("TORVANE_SOAK_SEED", static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()));
  const auto budget = std::chrono::seconds(EnvNumber("TORVANE_SOAK_SECONDS", 120));
  constexpr int kMaxRounds = 200;
  const Platform platforms[] = {{"Tessel_M1", 0}, {"Marl_M1", 1}, {"Tansy_M1", 5}};
  const auto start = Clock::now();
  int rounds = 0, successes = 0;
  for (; rounds < kMaxRounds && Clock::now() - start < budget; ++rounds) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(rounds);
    std::mt19937 rng(seed);
    const Platform& p = platforms[rng() % 3];
    const std::uint32_t bytes = 20000 + rng() % 400000;
    std::vector<std::string> faults;
    const int fault_count = static_cast<int>(rng() % 3);
    for (int f = 0; f < fault_count; ++f) {
      std::string text = kFaults[rng() % (sizeof kFaults / sizeof kFaults[0])];
      const std::string n = std::to_string(1 + rng() % 6) + (rng() % 4 == 0 ? "+" : "");
      if (const auto at = text.find("{n}"); at != std::string::npos) text.replace(at, 3, n);
      if (const auto at = text.find("{addr}"); at != std::string::npos) text.replace(at, 6, std::to_string(0x10000 + rng() % 0x20000));
      faults.push_back(text);
    }
    std::string described;
    for (const std::string& f : faults) described += " " + f;
    std::printf("soak round %d seed %u: %s family %u, %u bytes, faults:%s\n", rounds, seed, p.name,
                static_cast<unsigned>(p.family), static_cast<unsigned>(bytes), described.c_str());
    std::fflush(stdout);

    test::StationBench bench;
    ASSERT_TRUE(bench.Configure(p.name, p.family));
    ASSERT_TRUE(bench.LoadImage(bytes, seed, 4u << 20));
    sim::HandsetConfig config;
    config.family = static_cast<int>(p.family);
    config.pacing = false;
    for (const std::string& f : faults) config.faults.push_back(test::Fault(f));
    ASSERT_TRUE(bench.Start(config));
    ResultCode rc = test::Connect(*bench.job);
    if (rc == SUCCESS) rc = ProgramFlash(*bench.job);
    if (rc == SUCCESS) {
      // What a line operator would do next: verify in a new job.
      bench.job = std::make_unique<LoaderJob>(*bench.host, *bench.settings);
      rc = test::Connect(*bench.job);
      if (rc == SUCCESS) rc = VerifyFlash(*bench.job);
    }
    EXPECT_TRUE(Allowed(rc)) << "seed " << seed << " ended with " << rc;
    if (rc == SUCCESS) {
      ++successes;
      EXPECT_TRUE(bench.FlashMatchesImage()) << "seed " << seed << ": success with a differing flash";
    }
    if (HasFailure()) break;
  }
  std::printf("soak: %d rounds, %d verified downloads, first seed %u\n", rounds, successes, first_seed);
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace torvane
