// Choosing the driver backend: the selection texts, and the environment
// variable that stands in when the host chose nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/tamarindll.h"

namespace {

// The library reads its variable with getenv, so the C runtime's own copy of
// the environment is the one to change.
void SetDriverVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("TAMARIN_DRIVER", value ? value : "");
#else
  if (value) {
    ::setenv("TAMARIN_DRIVER", value, 1);
  } else {
    ::unsetenv("TAMARIN_DRIVER");
  }
#endif
}

class DriverSelectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDriverVariable(nullptr);
    Tamarin_SelectDriver(nullptr);
  }
};

TEST_F(DriverSelectionTest, SelectionTexts) {
  enum class Outcome { kRefused, kSimulated, kOther };
  // The kernel's PCI devices are a Linux backend; Windows builds refuse it.
#ifdef _WIN32
  constexpr Outcome kSysfsOutcome = Outcome::kRefused;
#else
  constexpr Outcome kSysfsOutcome = Outcome::kOther;
#endif
  const std::vector<std::pair<const char*, Outcome>> cases = {
      {"sim", Outcome::kSimulated},
      {"sim:cards=8,mem,version=431,locked=1,locked=7,nodriver", Outcome::kSimulated},
      {"sim:io", Outcome::kSimulated},
      {"device", Outcome::kOther},
      {"sysfs", kSysfsOutcome},
      {"sysfs:/some/where", kSysfsOutcome},
      {"sim:cards=9", Outcome::kRefused},
      {"sim:cards=", Outcome::kRefused},
      {"sim:locked=-1", Outcome::kRefused},
      {"sim:mem=1", Outcome::kRefused},
      {"sim,cards=2", Outcome::kRefused},
      {"simulated", Outcome::kRefused},
      {"", Outcome::kRefused},
  };
  for (const auto& [selection, outcome] : cases) {
    SCOPED_TRACE(selection);
    ASSERT_EQ(Tamarin_SelectDriver("sim"), 0);
    tamarin::SimulatedDriver* before = Tamarin_SimulatedDriver();
    EXPECT_EQ(Tamarin_SelectDriver(selection), outcome == Outcome::kRefused ? -1 : 0);
    tamarin::SimulatedDriver* after = Tamarin_SimulatedDriver();
    switch (outcome) {
      case Outcome::kRefused: EXPECT_EQ(after, before); break;  // a refused text changes nothing
      case Outcome::kSimulated: EXPECT_NE(after, nullptr); break;
      case Outcome::kOther: EXPECT_EQ(after, nullptr); break;
    }
  }
}

TEST_F(DriverSelectionTest, EnvironmentStandsInUntilTheHostChooses) {
  SetDriverVariable("sim:cards=2");
  ASSERT_EQ(Tamarin_SelectDriver(nullptr), 0);
  EXPECT_EQ(Search_Tamarin(), 2);
  End_Tamarin();

  ASSERT_EQ(Tamarin_SelectDriver("sim:cards=3"), 0);
  EXPECT_EQ(Search_Tamarin(), 3);
  End_Tamarin();

  // A text the library does not understand leaves the platform's driver.
  SetDriverVariable("bogus");
  ASSERT_EQ(Tamarin_SelectDriver(nullptr), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Tamarin_SimulatedDriver(), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("TAMARIN_DRIVER=bogus"), std::string::npos);
}

}  // namespace
