// Choosing the driver backend: the selection texts, and the environment
// variable that stands in when the host chose nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tamarindll/simulated_driver.h"
#include "tamarindll/tamarindll.h"

namespace {

class DriverSelectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("TAMARIN_DRIVER");
    Tamarin_SelectDriver(nullptr);
  }
};

TEST_F(DriverSelectionTest, SelectionTexts) {
  struct Case {
    const char* spec;
    bool accepted;
    bool simulated;
  };
  const std::vector<Case> cases = {
      {"sim", true, true},
      {"sim:cards=8,mem,version=431,locked=1,locked=7,nodriver", true, true},
      {"sim:io", true, true},
      {"device", true, false},
      {"sysfs", true, false},
      {"sysfs:/some/where", true, false},
      {"sim:cards=9", false, true},
      {"sim:cards=", false, true},
      {"sim:locked=-1", false, true},
      {"sim:mem=1", false, true},
      {"sim,cards=2", false, true},
      {"simulated", false, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ASSERT_EQ(Tamarin_SelectDriver("sim"), 0);
    tamarin::SimulatedDriver* before = Tamarin_SimulatedDriver();
    EXPECT_EQ(Tamarin_SelectDriver(c.spec), c.accepted ? 0 : -1);
    tamarin::SimulatedDriver* after = Tamarin_SimulatedDriver();
    if (!c.accepted) {
      EXPECT_EQ(after, before);  // a refused text changes nothing
    } else {
      EXPECT_EQ(after != nullptr, c.simulated);
    }
  }
}

TEST_F(DriverSelectionTest, EnvironmentStandsInUntilTheHostChooses) {
  ::setenv("TAMARIN_DRIVER", "sim:cards=2", 1);
  ASSERT_EQ(Tamarin_SelectDriver(nullptr), 0);
  EXPECT_EQ(Search_Tamarin(), 2);
  End_Tamarin();

  ASSERT_EQ(Tamarin_SelectDriver("sim:cards=3"), 0);
  EXPECT_EQ(Search_Tamarin(), 3);
  End_Tamarin();

  // A text the library does not understand leaves the platform's driver.
  ::setenv("TAMARIN_DRIVER", "bogus", 1);
  ASSERT_EQ(Tamarin_SelectDriver(nullptr), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Tamarin_SimulatedDriver(), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("TAMARIN_DRIVER=bogus"), std::string::npos);
}

}  // namespace
