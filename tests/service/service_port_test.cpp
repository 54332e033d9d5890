#include "service/service_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/port_map.h"
#include "platform/serial_device.h"
#include "service/service_command.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The threads of this process, the readers of open ports among them.
std::size_t ThreadCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// A thread that has been joined may stay listed for a moment while the
// kernel releases it; a reader that never ended stays listed for good.
bool ThreadCountReturnsTo(std::size_t expected) {
  return test::WaitUntil([expected] { return ThreadCount() == expected; });
}

// A service port on one end of a pseudo-terminal; the test plays the handset
// on the other end. Each test uses its own COM number: the COM numbers an
// open port holds are process-wide.
class ServicePortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  void OpenOn(int com) {
    dir.WritePortMap({{static_cast<unsigned>(com), pty.slave_path()}});
    ASSERT_TRUE(port.Open(com, PortMap::Load(dir.dir()), {}, &error)) << error;
    ASSERT_EQ(port.index(), com);
  }

  std::string Receive(std::size_t wanted, bool* ok = nullptr) {
    char buffer[kServiceReceiveBufferSize] = {};
    std::size_t got = 0;
    const bool r = port.BrennickSerReceiveBin(buffer, wanted, &got);
    if (ok) *ok = r;
    return std::string(buffer, got);
  }

  test::PtyPair pty;
  test::TempDir dir;
  ServicePort port;
  std::string error;
};

TEST_F(ServicePortTest, OpenRules) {
  const std::string missing = dir.dir() + "no-such-tty";
  dir.WritePortMap({{100, missing}, {126, pty.slave_path()}, {127, pty.slave_path()}, {128, pty.slave_path()}});
  const PortMap ports = PortMap::Load(dir.dir());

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
    ServicePort p;
    std::string text;
    EXPECT_FALSE(p.Open(c.com, ports, {}, &text)) << c.com;
    EXPECT_EQ(text, c.error);
    EXPECT_FALSE(p.connected());
    EXPECT_EQ(p.index(), -1);
  }

  ASSERT_TRUE(port.Open(127, ports, {}, &error)) << error;
  EXPECT_EQ(port.index(), 127);
  ServicePort second;
  std::string text;
  EXPECT_FALSE(second.Open(127, ports, {}, &text));
  EXPECT_EQ(text, "OpenSerInit: 127 is already Initialised");
  EXPECT_FALSE(second.connected());
  // An open port keeps what it holds.
  EXPECT_FALSE(port.Open(126, ports, {}, &text));
  EXPECT_EQ(text, "OpenSerInit: 127 is already Initialised");
  EXPECT_EQ(port.index(), 127);

  EXPECT_TRUE(port.Close());
  EXPECT_EQ(port.index(), -1);
  EXPECT_TRUE(second.Open(127, ports, {}, &text)) << "a closed port frees its COM number: " << text;
}

TEST(ServicePortNotOpenTest, CallsFailAndTheFirstMessageStays) {
  ServicePort idle;
  std::size_t n = 99;
  char byte = 'x';
  EXPECT_FALSE(idle.BrennickSerTransmitBin("x", 1, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(idle.BrennickSerReceiveBin(&byte, 1, &n));
  EXPECT_FALSE(idle.BrennickSerClear());
  EXPECT_EQ(idle.last_error(), "BrennickSerTransmitBin:CheckValidHandle Failed");
  EXPECT_TRUE(idle.Close()) << "nothing is open";
}

TEST_F(ServicePortTest, PortHeldElsewhereFailsSetupAndLeavesNothingOpen) {
  auto holder = OpenSerialDevice(pty.slave_path());
  ASSERT_TRUE(holder);
  const std::size_t threads_before = ThreadCount();
  dir.WritePortMap({{21, pty.slave_path()}});
  EXPECT_FALSE(port.Open(21, PortMap::Load(dir.dir()), {}, &error));
  EXPECT_EQ(error, "BrennickSerSetup: Attempt to open serial port COM21 failed");
  EXPECT_FALSE(port.connected());
  EXPECT_EQ(port.index(), -1);
  EXPECT_EQ(ThreadCount(), threads_before) << "no reader for a port that did not open";

  holder.reset();
  OpenOn(21);
  EXPECT_TRUE(port.connected());
}

// A port named by its device path holds the path, not a COM number, and the
// path stands where a COM port's texts name COM<n> or <n>.
TEST_F(ServicePortTest, PortOpenedByItsPathHoldsAndNamesThePath) {
  const std::string path = pty.slave_path();
  std::string text;
  EXPECT_FALSE(port.OpenDevice(dir.dir() + "no-such-tty", {}, &text));
  EXPECT_EQ(text, "OpenSerInit: Port " + dir.dir() + "no-such-tty does not exist");
  {
    auto holder = OpenSerialDevice(path);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(port.OpenDevice(path, {}, &text));
    EXPECT_EQ(text, "BrennickSerSetup: Attempt to open serial port " + path + " failed");
  }
  ASSERT_TRUE(port.OpenDevice(path, {}, &error)) << error;
  EXPECT_EQ(port.index(), -1);
  EXPECT_EQ(port.name(), path);
  ServicePort second;
  EXPECT_FALSE(second.OpenDevice(path, {}, &text));
  EXPECT_EQ(text, "OpenSerInit: " + path + " is already Initialised");
  EXPECT_TRUE(port.BrennickSerTransmitBin("AT", 2));
  EXPECT_EQ(pty.Read(2, 2s), "AT");
  EXPECT_TRUE(port.Close());
  EXPECT_TRUE(port.name().empty());
  EXPECT_TRUE(second.OpenDevice(path, {}, &text)) << "a closed port frees its path: " << text;
}

TEST_F(ServicePortTest, PartialReceiveKeepsTheRestInOrder) {
  OpenOn(22);
  std::size_t written = 0;
  EXPECT_TRUE(port.BrennickSerTransmitBin("hello", 5, &written));
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(pty.Read(5, 2s), "hello");

  ASSERT_TRUE(pty.Write("abc"));
  EXPECT_EQ(Receive(1), "a");
  EXPECT_EQ(Receive(2), "bc");
  EXPECT_EQ(port.response_timeout_ms(), 1000u);
}

TEST_F(ServicePortTest, ReceiveThatTimesOutDropsTheBytesThatCame) {
  OpenOn(23);
  ASSERT_TRUE(pty.Write("abc"));
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  std::size_t got = 99;
  EXPECT_FALSE(port.BrennickSerReceiveBin(buffer, 5, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(port.last_error(), "BrennickSerReceiveBin: Timeout on Read operation on COM23");

  ASSERT_TRUE(pty.Write("de"));
  bool ok = false;
  EXPECT_EQ(Receive(2, &ok), "de");
  EXPECT_TRUE(ok);
}

TEST_F(ServicePortTest, CloseJoinsTheReaderAndReleasesThePort) {
  struct Case {
    const char* what;
    bool far_end_gone;
    bool by_destruction;
  };
  const Case cases[] = {
      {"silent handset", false, false},
      {"far end gone", true, false},
      {"port destroyed while open", false, true},
  };
  // A first thread of the process may bring helper threads of its own (the
  // thread sanitizer starts one); count from after that.
  std::thread([] {}).join();
  const std::size_t threads_before = ThreadCount();
  for (const Case& c : cases) {
    test::PtyPair line;
    ASSERT_TRUE(line.ok());
    dir.WritePortMap({{24, line.slave_path()}});
    auto p = std::make_unique<ServicePort>();
    ASSERT_TRUE(p->Open(24, PortMap::Load(dir.dir()), {}, &error)) << error;
    EXPECT_EQ(ThreadCount(), threads_before + 1) << c.what << ": one reader per open port";
    if (c.far_end_gone) line.CloseMaster();
    // Let the reader settle into its wait.
    std::this_thread::sleep_for(50ms);

    const auto start = Clock::now();
    if (c.by_destruction) {
      p.reset();
    } else {
      EXPECT_TRUE(p->Close()) << c.what;
    }
    EXPECT_LT(Clock::now() - start, 1s) << c.what;
    EXPECT_TRUE(ThreadCountReturnsTo(threads_before)) << c.what << ": the reader is still running";
    if (p) {
      EXPECT_FALSE(p->connected());
      EXPECT_EQ(p->index(), -1);
      EXPECT_FALSE(p->BrennickSerTransmitBin("x", 1));
    }
    if (!c.far_end_gone) {
      EXPECT_TRUE(OpenSerialDevice(line.slave_path())) << c.what << ": device still held";
    }
  }
}

TEST_F(ServicePortTest, PortReopenedAfterCloseStartsAfresh) {
  OpenOn(27);
  ASSERT_TRUE(pty.Write("old"));
  EXPECT_EQ(Receive(1), "o");
  ASSERT_TRUE(port.Close());

  OpenOn(27);
  EXPECT_TRUE(port.BrennickSerTransmitBin("ping", 4));
  EXPECT_EQ(pty.Read(4, 2s), "ping");
  ASSERT_TRUE(pty.Write("pong"));
  EXPECT_EQ(Receive(4), "pong") << "bytes of the closed session must be gone";
}

TEST_F(ServicePortTest, CommandAndResultText) {
  OpenOn(25);
  // An answer nobody read yet stays buffered for the next read.
  ASSERT_TRUE(pty.Write("\x02NVM\x16\xFCNVMFullRest:BUSY\n\x16"s));
  // The handset's answer: trace output first, then the result text.
  std::thread handset([&] {
    const std::string command = pty.Read(14, 3s);
    EXPECT_EQ(command, "\0NVMFullReset\x16"s);
    pty.Write("\x1B trace\x00\x02NVM\x16\xFCNVMFullRest:DONE\n\x16"s);
  });
  std::string result;
  EXPECT_TRUE(SendServiceCommand(port, "NVMFullReset", &result));
  EXPECT_EQ(result, "NVMFullRest:BUSY");
  EXPECT_TRUE(ReadServiceResult(port, &result, 0));
  EXPECT_EQ(result, "NVMFullRest:DONE");
  handset.join();

  ASSERT_TRUE(port.Close());
  EXPECT_FALSE(ReadServiceResult(port, &result, 0));
  EXPECT_FALSE(SendServiceCommand(port, "NVMFullReset", &result));
}

TEST_F(ServicePortTest, TraceModeEntryBytesThenAClearedLine) {
  OpenOn(26);
  ASSERT_TRUE(pty.Write("boot noise"));
  std::string seen;
  std::thread handset([&] { seen = pty.Read(117, 5s); });
  EXPECT_TRUE(EnterTraceMode(port));
  handset.join();
  std::string expected = "          AT*TRACE\r" + std::string(92, '\x16') + "V\x16L\x16" + "Z\x16";
  EXPECT_EQ(seen, expected);

  // What the handset said before the clear is gone.
  ASSERT_TRUE(pty.Write("\xFCR\x16"));
  std::string result;
  EXPECT_TRUE(ReadServiceResult(port, &result, 0));
  EXPECT_EQ(result, "R");
}

}  // namespace
}  // namespace torvane
