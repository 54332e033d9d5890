// Writes on the station line whose far end has stopped reading: a jig or a
// supply that hangs, a USB adapter whose buffer is full. The far end of a
// pseudo-terminal that never reads fills the same way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "station/station_serial_line.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Far beyond the write bound; reached only by a write that does not end.
constexpr auto kEndsWithin = 10s;

class StationLineWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(far.ok());
    dir.WritePortMap({{1, far.slave_path()}});
    line.SetPortMapDir(dir.dir());
    line.SetStopFlag(&stop);
    ASSERT_TRUE(line.Open());
  }

  // Runs `write` on a thread of its own; false when it did not end within
  // kEndsWithin. A write that hangs is freed by taking its far end away, so
  // a failing test still ends.
  template <typename Write>
  bool EndsWithin(Write write, bool* result) {
    std::future<bool> done = std::async(std::launch::async, write);
    const bool ended = done.wait_for(kEndsWithin) == std::future_status::ready;
    if (!ended) far.CloseMaster();
    *result = done.get();
    return ended;
  }

  // Fills the driver's output buffer: a write far larger than it gives up
  // with the buffer full.
  void FillTheBuffer() {
    bool sent = true;
    ASSERT_TRUE(EndsWithin([this] { return line.WriteBytes(std::string(1 << 20, 'x')); }, &sent));
    ASSERT_FALSE(sent) << "a megabyte went to a far end that never reads";
  }

  test::TempDir dir;
  test::PtyPair far;
  std::atomic<bool> stop{false};
  StationSerialLine line;
};

// The jig's poll reads first: its short per-byte read time-outs once took
// the write time-out with them, so the write after it waited for ever.
TEST_F(StationLineWriteTest, WriteAfterAReadGivesUpOnAFarEndThatNeverReads) {
  ASSERT_TRUE(far.Write("ST05\r\n"));
  ASSERT_EQ(line.ReadLine(64), "ST05\r\n");
  FillTheBuffer();

  bool sent = true;
  EXPECT_TRUE(EndsWithin([this] { return line.WriteLine("OK05\r\n", true); }, &sent));
  EXPECT_FALSE(sent);
  ASSERT_TRUE(far.Write("ST06\r\n"));
  EXPECT_EQ(line.ReadLine(64), "ST06\r\n") << "the line still reads";
}

TEST_F(StationLineWriteTest, StopEndsAWriteBlockedOnAFullBuffer) {
  FillTheBuffer();
  // Without the stop only this bound would end the write.
  line.SetWriteBound(std::chrono::minutes(10));
  std::future<bool> write = std::async(std::launch::async, [this] { return line.WriteLine("RD01\r\n", true); });
  EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout) << "the write did not wait: the buffer was not full";
  stop.store(true);
  const bool ended = write.wait_for(kEndsWithin) == std::future_status::ready;
  if (!ended) far.CloseMaster();
  EXPECT_TRUE(ended) << "the stop did not end the write";
  EXPECT_FALSE(write.get());
}

// A closing station still says its last words to a line that takes them.
TEST_F(StationLineWriteTest, WriteGoesOutWhileStoppingWhenTheLineTakesIt) {
  stop.store(true);
  EXPECT_TRUE(line.WriteLine("OUTP:STAT OFF\r\n", false));
  EXPECT_EQ(far.Read(15, 2000ms), "OUTP:STAT OFF\r\n");
}

}  // namespace
}  // namespace torvane
