#include "service/service_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/port_map.h"
#include "platform/serial_device.h"
#include "service/service_command.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// A service port on one end of a pseudo-terminal; the test plays the handset
// on the other end. Each test uses its own COM number: the port table is
// process-wide.
class ServicePortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  void TearDown() override {
    if (port.connected()) port.Close(index);
  }

  void OpenOn(int com) {
    dir.WritePortMap({{static_cast<unsigned>(com), pty.slave_path()}});
    ASSERT_EQ(port.Open(com, &index, &error, PortMap::Load(dir.dir())), 1) << error;
    ASSERT_EQ(index, com);
  }

  std::string LastError() {
    char text[kServiceErrorTextSize];
    return BrennickSerReturnErr(port.open_flag(), index, text) ? text : "<no record>";
  }

  std::string Receive(std::uint32_t wanted, int* rc = nullptr) {
    char buffer[kServiceReceiveBufferSize] = {};
    std::uint32_t got = 0;
    const int r = BrennickSerReceiveBin(port.open_flag(), index, buffer, wanted, &got);
    if (rc) *rc = r;
    return std::string(buffer, got);
  }

  test::PtyPair pty;
  test::TempDir dir;
  ServicePort port;
  int index = -1;
  std::string error;
};

TEST_F(ServicePortTest, OpenSerInitRules) {
  const std::string missing = dir.dir() + "no-such-tty";
  dir.WritePortMap({{100, missing}, {127, pty.slave_path()}, {128, pty.slave_path()}});
  const PortMap ports = PortMap::Load(dir.dir());
  ServiceOpenFlag open{0};
  int idx = -1;

  struct Case {
    int com;
    const char* error;
  };
  const std::string text_missing = "OpenSerInit: Port " + missing + " does not exist";
  const Case refused[] = {
      {100, text_missing.c_str()},
      // Existence is asked first: an unmapped COM200 is missing, not out of range.
      {200, "OpenSerInit: Port /dev/ttyS199 does not exist"},
      {128, "OpenSerInit: Invalid index 128"},
  };
  for (const Case& c : refused) {
    std::string text;
    EXPECT_EQ(OpenSerInit(&open, c.com, &idx, &text, ports), 0) << c.com;
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(open.load(), 0u);
  }

  std::string text;
  ASSERT_EQ(OpenSerInit(&open, 127, &idx, &text, ports), 1) << text;
  EXPECT_EQ(idx, 127);
  EXPECT_EQ(open.load(), 1u);
  EXPECT_TRUE(CheckValidHandle(127));
  ServiceOpenFlag second{0};
  EXPECT_EQ(OpenSerInit(&second, 127, &idx, &text, ports), 0);
  EXPECT_EQ(text, "OpenSerInit: 127 is already Initialised");
  EXPECT_EQ(second.load(), 0u);

  // A record that was never set up closes without a reader to end.
  EXPECT_EQ(BrennickSerClose(&open, 127), 1);
  EXPECT_EQ(open.load(), 0u);
  EXPECT_FALSE(CheckValidHandle(127));
  for (int bad : {-1, 128}) EXPECT_EQ(BrennickSerClose(&open, bad), 0) << bad;
}

TEST_F(ServicePortTest, PortHeldElsewhereFailsSetupAndLeavesNothingOpen) {
  auto holder = OpenSerialDevice(pty.slave_path());
  ASSERT_TRUE(holder);
  dir.WritePortMap({{21, pty.slave_path()}});
  EXPECT_EQ(port.Open(21, &index, &error, PortMap::Load(dir.dir())), 0);
  EXPECT_EQ(error, "BrennickSerSetup: Attempt to open serial port COM21 failed");
  EXPECT_FALSE(port.connected());
  EXPECT_EQ(port.open_flag()->load(), 0u);
  EXPECT_FALSE(CheckValidHandle(21));

  holder.reset();
  OpenOn(21);
  EXPECT_TRUE(port.connected());
}

TEST_F(ServicePortTest, PartialReceiveKeepsTheRestInOrder) {
  OpenOn(22);
  std::uint32_t written = 0;
  EXPECT_EQ(BrennickSerTransmitBin(port.open_flag(), index, "hello", 5, &written), 1);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(pty.Read(5, std::chrono::seconds(2)), "hello");

  ASSERT_TRUE(pty.Write("abc"));
  EXPECT_EQ(Receive(1), "a");
  EXPECT_EQ(Receive(2), "bc");
  std::uint32_t timeout = 0;
  EXPECT_EQ(BrennickSerGetTimeout(port.open_flag(), index, &timeout), 1);
  EXPECT_EQ(timeout, 1000u);
}

TEST_F(ServicePortTest, ReceiveThatTimesOutDropsTheBytesThatCame) {
  OpenOn(23);
  ASSERT_TRUE(pty.Write("abc"));
  int rc = -1;
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  std::uint32_t got = 99;
  rc = BrennickSerReceiveBin(port.open_flag(), index, buffer, 5, &got);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(LastError(), "BrennickSerReceiveBin: Timeout on Read operation on COM23");

  ASSERT_TRUE(pty.Write("de"));
  EXPECT_EQ(Receive(2, &rc), "de");
  EXPECT_EQ(rc, 1);
}

TEST_F(ServicePortTest, CloseReturnsAtOnceAndReleasesThePort) {
  struct Case {
    const char* what;
    bool far_end_gone;
  };
  for (const Case& c : {Case{"silent handset", false}, Case{"far end gone", true}}) {
    test::PtyPair line;
    ASSERT_TRUE(line.ok());
    dir.WritePortMap({{24, line.slave_path()}});
    ASSERT_EQ(port.Open(24, &index, &error, PortMap::Load(dir.dir())), 1) << error;
    if (c.far_end_gone) line.CloseMaster();
    // Let the reader settle into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto start = Clock::now();
    EXPECT_EQ(port.Close(index), 1) << c.what;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.what;
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(port.open_flag()->load(), 0u);
    EXPECT_FALSE(CheckValidHandle(24));
    std::uint32_t written = 0;
    EXPECT_EQ(BrennickSerTransmitBin(port.open_flag(), 24, "x", 1, &written), 0);
    if (!c.far_end_gone) {
      EXPECT_TRUE(OpenSerialDevice(line.slave_path())) << "device still held";
    }
  }
}

TEST_F(ServicePortTest, CommandAndResultText) {
  OpenOn(25);
  // An answer nobody read yet stays buffered for the next read.
  ASSERT_TRUE(pty.Write("\x02NVM\x16\xFCNVMFullRest:BUSY\n\x16"s));
  // The handset's answer: trace output first, then the result text.
  std::thread handset([&] {
    const std::string command = pty.Read(14, std::chrono::seconds(3));
    EXPECT_EQ(command, "\0NVMFullReset\x16"s);
    pty.Write("\x1B trace\x00\x02NVM\x16\xFCNVMFullRest:DONE\n\x16"s);
  });
  std::string result;
  EXPECT_TRUE(SendServiceCommand(port, index, "NVMFullReset", &result));
  EXPECT_EQ(result, "NVMFullRest:BUSY");
  EXPECT_TRUE(ReadServiceResult(port, index, &result, 0));
  EXPECT_EQ(result, "NVMFullRest:DONE");
  handset.join();

  ASSERT_EQ(port.Close(index), 1);
  EXPECT_FALSE(ReadServiceResult(port, index, &result, 0));
  EXPECT_FALSE(SendServiceCommand(port, index, "NVMFullReset", &result));
}

TEST_F(ServicePortTest, TraceModeEntryBytesThenAClearedLine) {
  OpenOn(26);
  ASSERT_TRUE(pty.Write("boot noise"));
  std::string seen;
  std::thread handset([&] { seen = pty.Read(117, std::chrono::seconds(5)); });
  EXPECT_TRUE(EnterTraceMode(port, index));
  handset.join();
  std::string expected = "          AT*TRACE\r" + std::string(92, '\x16') + "V\x16L\x16" + "Z\x16";
  EXPECT_EQ(seen, expected);

  // What the handset said before the clear is gone.
  ASSERT_TRUE(pty.Write("\xFCR\x16"));
  std::string result;
  EXPECT_TRUE(ReadServiceResult(port, index, &result, 0));
  EXPECT_EQ(result, "R");
}

}  // namespace
}  // namespace torvane
