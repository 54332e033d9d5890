/*
 * Tests OpenSerialDevice and SerialDevice line settings against the slave side of a
 * pseudo-terminal that stands in for a COM port. The fixture opens the slave in SetUp and stops at
 * once if the pair or the open fails, so each fixture test starts with a working device. The open
 * test makes its own pair to check which paths are refused, and that a port held by one open
 * refuses a second until it is closed.
 */
#include "platform/serial_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

class SerialDevicePtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    device_ = OpenSerialDevice(pty_.slave_path());
    ASSERT_NE(device_, nullptr);
  }
  test::PtyPair pty_;
  std::unique_ptr<SerialDevice> device_;
};

// A pseudo-terminal keeps 8 data bits and no parity whatever it is told, so
// only speed and stop bits can be read back here.
TEST_F(SerialDevicePtyTest, SpeedAndStopBitsRoundTripForEveryConsoleRate) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t stop_bits;
  } cases[] = {
      {9600, kOneStopBit},    {115200, kOneStopBit}, {230400, kTwoStopBits},
      {460800, kOneStopBit},  {921600, kOneStopBit}, {57600, kTwoStopBits},
  };
  // Neighbouring cases differ in rate, so a set that left the line unchanged would read back the
  // previous case's rate.
  for (const Case& c : cases) {
    SerialLineSettings s;
    s.baud = c.baud;
    s.stop_bits = c.stop_bits;
    // A pseudo-terminal refuses modem-control requests: still a success.
    s.dtr_on = true;
    s.rts_on = true;
    ASSERT_TRUE(device_->SetLineSettings(s)) << c.baud;
    SerialLineSettings got;
    ASSERT_TRUE(device_->GetLineSettings(&got));
    EXPECT_EQ(got.baud, c.baud);
    EXPECT_EQ(got.stop_bits, c.stop_bits) << c.baud;
  }
}

TEST_F(SerialDevicePtyTest, RefusesWhatTheLineCannotDo) {
  SerialLineSettings s;
  s.baud = 12345;
  // Each refusal changes one field while the others stay valid, so only that field can be the
  // cause.
  EXPECT_FALSE(device_->SetLineSettings(s));
  s.baud = 115200;
  s.data_bits = 9;
  EXPECT_FALSE(device_->SetLineSettings(s));
  s.data_bits = 8;
  s.parity = 5;
  EXPECT_FALSE(device_->SetLineSettings(s));
  EXPECT_FALSE(IsSupportedBaudRate(12345));
  EXPECT_TRUE(IsSupportedBaudRate(921600));
}

TEST(SerialDeviceOpenTest, MissingNonTtyAndHeldDevicesDoNotOpen) {
  test::TempDir dir;
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  {
    std::ofstream(dir.dir() + "plain.txt") << "x";
  }
  int error = 0;
  EXPECT_EQ(OpenSerialDevice(dir.dir() + "missing", &error), nullptr);
  EXPECT_NE(error, 0);
  // The plain file exists but is no terminal, so it is refused as well.
  EXPECT_EQ(OpenSerialDevice(dir.dir() + "plain.txt"), nullptr);
  EXPECT_EQ(OpenSerialDevice(""), nullptr);

  auto first = OpenSerialDevice(pty.slave_path());
  ASSERT_NE(first, nullptr);
  int held = 0;
  // The held port's error code maps to the operator's words, not the system's text.
  EXPECT_EQ(OpenSerialDevice(pty.slave_path(), &held), nullptr) << "a held port must not open twice";
  EXPECT_EQ(SerialOpenErrorText(held), "in use by another program");
  first->Close();
  EXPECT_NE(OpenSerialDevice(pty.slave_path()), nullptr) << "a closed port opens again";
}

}  // namespace
}  // namespace torvane
