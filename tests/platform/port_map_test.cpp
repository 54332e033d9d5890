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

// A line the reader would skip leaves its COM number on the default device:
// it is named with its line instead. Maps as people and the simulator write
// them pass.
TEST(PortMapTest, ProblemNamesTheLineTheReaderWouldSkip) {
  struct Case {
    const char* text;
    const char* problem;  // "" for none
  } cases[] = {
      {"; Written by torvane-sim\n[Ports]\nCOM5=/dev/pts/3\nCOM6=/dev/pts/4\n", ""},
      {"\r\n# bench 2\r\n[ports]\r\n  com5 = /dev/serial/by-id/usb-x-if00-port0 \r\nCOM7=\r\n", ""},
      {"", ""},
      {"[Ports]\nCOM5: /dev/ttyUSB0\n", "map line 2: not COMn=DEVICE (n from 1 to 255): \"COM5: /dev/ttyUSB0\""},
      {"[Port]\nCOM5=/dev/ttyUSB0\n", "map line 1: the only section is [Ports]"},
      {"COM5=/dev/ttyUSB0\n", "map line 1: outside the [Ports] section"},
      {"[Ports\nCOM5=/dev/ttyUSB0\n", "map line 1: not a section header"},
      {"[Ports]\nCOM0=/dev/ttyUSB0\n", "map line 2: not COMn=DEVICE"},
      {"[Ports]\nCOM256=/dev/ttyUSB0\n", "map line 2: not COMn=DEVICE"},
      {"[Ports]\nCOM5=/dev/a\n\ncom5=/dev/b\n", "map line 4: COM5 again (line 2 names it, and the first line wins)"},
  };
  for (const Case& c : cases) {
    const std::string problem = PortMap::ProblemInText(c.text, "map");
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.text;
    } else {
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
  }
  test::TempDir dir;
  ASSERT_FALSE(dir.dir().empty());
  EXPECT_EQ(PortMap::Problem(dir.dir()), "") << "no map is no problem";
  dir.Write("ports.map", "[Ports]\nCOM5 /dev/ttyUSB0\n");
  EXPECT_EQ(PortMap::Problem(dir.dir()),
            dir.dir() + "ports.map line 2: not COMn=DEVICE (n from 1 to 255): \"COM5 /dev/ttyUSB0\"");
}

}  // namespace
}  // namespace torvane
