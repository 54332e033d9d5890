#include "platform/port_map.h"

#include <gtest/gtest.h>

#include "platform/serial_device.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(PortMapTest, MapEntryWinsElsePlatformDefault) {
  const PortMap map(ProfileFile::Parse(
      "[Other]\nCOM3=/dev/wrong\n"
      "[Ports]\ncom5 = /dev/pts/7\nCOM6=/dev/serial/by-id/usb-jig-if00-port0\nCOM7=\n"));
  struct Case {
    unsigned com;
    const char* posix;
    const char* windows;
  } cases[] = {
      {5, "/dev/pts/7", "/dev/pts/7"},  // key compared without case, value trimmed
      {6, "/dev/serial/by-id/usb-jig-if00-port0", "/dev/serial/by-id/usb-jig-if00-port0"},
      {7, "/dev/ttyS6", R"(\\.\COM7)"},  // empty value: the default
      {3, "/dev/ttyS2", R"(\\.\COM3)"},  // only the [Ports] section counts
      {1, "/dev/ttyS0", R"(\\.\COM1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map.DevicePath(c.com), kWindows ? c.windows : c.posix) << "COM" << c.com;
  }
  EXPECT_TRUE(map.HasEntry(5));
  EXPECT_FALSE(map.HasEntry(7));
}

// Two slots on one port are found by comparing resolved names; a device
// name taken for a relative file would end up as a path that opens nothing.
TEST(PortMapTest, WindowsDeviceNamesStayAsGiven) {
  for (const char* name : {R"(\\.\COM7)", R"(\\.\COM12)"}) {
    EXPECT_EQ(ResolvedDevicePath(name), name);
  }
}

TEST(PortMapTest, LoadsPortsMapFromProgramDirectory) {
  test::TempDir dir;
  ASSERT_FALSE(dir.dir().empty());
  EXPECT_EQ(PortMap::Load(dir.dir()).DevicePath(5), kWindows ? R"(\\.\COM5)" : "/dev/ttyS4");  // no file yet
  dir.WritePortMap({{5, "/dev/pts/42"}});
  EXPECT_EQ(PortMap::Load(dir.dir()).DevicePath(5), "/dev/pts/42");
  EXPECT_EQ(PortMap::Load("").DevicePath(5), DefaultSerialDevicePath(5));
}

}  // namespace
}  // namespace torvane
