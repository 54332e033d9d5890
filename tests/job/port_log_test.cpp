#include "job/port_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

// A COM port keeps its file; a device path becomes a file name of its own.
TEST(PortLogFileNameTest, ComPortsKeepTheirNamePathsBecomeSafeFileNames) {
  struct Case {
    const char* port;
    const char* file;
  } cases[] = {
      {"COM5", "TorvaneCOM5.txt"},
      {"COM128", "TorvaneCOM128.txt"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "Torvane_dev_serial_by-id_usb-FTDI_FT232R-if00-port0.txt"},
      {"/dev/ttyUSB0", "Torvane_dev_ttyUSB0.txt"},
      {"\\\\.\\COM5", "Torvane__._COM5.txt"},
      {"/dev/../run/a b:c", "Torvane_dev_.._run_a_b_c.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortLog::FileName(c.port), c.file) << c.port;
}

// Each line ends in CR LF with its own "\n" characters gone; a new log
// empties the old one; a log another writer holds is left as it is.
TEST(PortLogTest, LinesEndInCrLfAndAHeldLogIsLeftAlone) {
  test::TempDir dir;
  PortLog log;
  log.WriteLine("before the file\n");  // nothing open: nothing written
  ASSERT_TRUE(log.Create(dir.dir(), "COM5")) << log.error();
  EXPECT_EQ(log.path(), dir.dir() + "TorvaneCOM5.txt");
  log.WriteLine("Sector 1\nSector 2\n");
  log.WriteLine("");
  EXPECT_EQ(dir.ReadFile("TorvaneCOM5.txt"), "Sector 1Sector 2\r\n\r\n");

  PortLog second;
  EXPECT_FALSE(second.Create(dir.dir(), "COM5"));
  EXPECT_FALSE(second.is_open());
  EXPECT_NE(second.error(), "");
  second.WriteLine("lost\n");
  EXPECT_EQ(dir.ReadFile("TorvaneCOM5.txt"), "Sector 1Sector 2\r\n\r\n");

  log.Close();
  ASSERT_TRUE(second.Create(dir.dir(), "COM5")) << second.error();
  second.WriteLine("next job");
  EXPECT_EQ(dir.ReadFile("TorvaneCOM5.txt"), "next job\r\n");
}

TEST(ElapsedTimeTextTest, MinutesAndSecondsTwoDigitsHoursLeftOut) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{0, "00 : 00"}, {7, "00 : 07"}, {65, "01 : 05"}, {3599, "59 : 59"}, {3661, "01 : 01"}, {-5, "00 : 00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedTimeText(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace torvane
