// The system's port access on Linux, with a file standing in for the port
// device: the bytes land at the ports' offsets, and a device that does not
// open says why in words that fit the reason.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "station/port_io.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

TEST(PortIoPosix, AFileStandsInForThePortSpace) {
  test::TempDir dir;
  std::string space(0x400, '\0');
  space[0x301] = '\x5A';
  const std::string path = dir.Write("port", space);
  const std::unique_ptr<PortIo> ports = OpenSystemPortIo(path);
  ASSERT_TRUE(ports->Available()) << ports->problem();
  EXPECT_EQ(ports->problem(), "");
  EXPECT_EQ(ports->In(0x301), 0x5A);
  ports->Out(0x302, 0xC3);
  EXPECT_EQ(ports->In(0x302), 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(dir.ReadFile("port")[0x302]), 0xC3);
}

TEST(PortIoPosix, ADeviceThatDoesNotOpenSaysWhy) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a-directory");
  const std::string read_only = dir.Write("read-only", std::string(0x400, '\0'));
  chmod(read_only.c_str(), 0444);
  struct Case {
    std::string what;
    std::string device;
    std::string problem;
  };
  std::vector<Case> cases = {
      // No advice to run as root: that cannot make a device appear.
      {"no device at all", dir.dir() + "port",
       "no " + dir.dir() + "port on this system (No such file or directory: the kernel offers no port I/O device "
       "here)"},
      {"not a device", dir.dir() + "a-directory", dir.dir() + "a-directory does not open (Is a directory)"},
  };
  // Root opens a file whatever its mode.
  if (geteuid() != 0) {
    cases.push_back({"no right to it", read_only,
                     read_only + " does not open (Permission denied); only root may open it (run as root, e.g. "
                                 "with sudo)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<PortIo> ports = OpenSystemPortIo(c.device);
    EXPECT_FALSE(ports->Available());
    EXPECT_EQ(ports->problem(), c.problem);
    EXPECT_EQ(ports->In(0x300), 0xFF);
  }
}

}  // namespace
}  // namespace torvane
