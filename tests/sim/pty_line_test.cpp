// The simulated handset's line keeps to a real UART's time: a stream of
// bytes takes its wire time, also while busy threads keep every core of the
// machine occupied and the handset's sleeps overshoot. How close it comes
// (1 MB, idle and loaded) is sim_pacing_bench's figure.
#include "sim/pty_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace torvane::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBaud = 921600;
constexpr std::size_t kBytes = 256u << 10;
// The bytes' own time on the wire: start, eight data bits, stop.
const double kWireSeconds = kBytes * 10.0 / kBaud;

// Keeps every core busy for as long as it lives.
class BusyThreads {
 public:
  BusyThreads() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class PtyLinePacing : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(line_.Open(&error)) << error;
    line_.SetBaud(kBaud);
    station_ = open(line_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(station_, 0);
  }
  void TearDown() override {
    if (station_ >= 0) close(station_);
  }

  // The station writes every byte at once, as it sends a chunk of firmware;
  // seconds from its first write until the handset has taken the last byte.
  double StationToHandset() {
    const std::vector<std::uint8_t> out(kBytes, 0x5A);
    std::vector<std::uint8_t> in(kBytes);
    Clock::time_point start;
    std::atomic<bool> handset_done{false};
    std::thread station([&] {
      start = Clock::now();
      for (std::size_t done = 0; done < kBytes && !handset_done;) {
        const ssize_t n = write(station_, out.data() + done, kBytes - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else {
          pollfd p{station_, POLLOUT, 0};
          poll(&p, 1, 100);
        }
      }
    });
    const LineStatus status = line_.ReadExact(in.data(), in.size(), 5000);
    const auto end = Clock::now();
    handset_done = true;
    station.join();
    const double seconds = std::chrono::duration<double>(end - start).count();
    EXPECT_EQ(status, LineStatus::kOk);
    EXPECT_EQ(in, out);
    return seconds;
  }

  // The handset sends every byte in one answer; seconds from its start until
  // the station has read the last one.
  double HandsetToStation() {
    const std::vector<std::uint8_t> out(kBytes, 0xA5);
    Clock::time_point start;
    std::thread handset([&] {
      start = Clock::now();
      EXPECT_EQ(line_.Write(out.data(), out.size()), LineStatus::kOk);
    });
    std::size_t got = 0;
    std::vector<std::uint8_t> buf(65536);
    while (got < kBytes) {
      pollfd p{station_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = read(station_, buf.data(), buf.size());
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    const auto end = Clock::now();
    // A station that gave up leaves the handset waiting for room.
    if (got < kBytes) line_.RequestStop();
    handset.join();
    const double seconds = std::chrono::duration<double>(end - start).count();
    EXPECT_EQ(got, kBytes);
    return seconds;
  }

  PtyLine line_;
  int station_ = -1;
};

// Never faster than the wire, and the overshoot of late wake-ups does not
// add up: a line that lost each one took 1.2 to 2.1% longer than the wire
// over 256 KB beside the busy threads (more the longer the stream); one on
// a timeline stays within the lateness of its last slice.
TEST_P(PtyLinePacing, AStreamTakesItsWireTimeBesideBusyThreads) {
  const bool into_handset = GetParam();
  BusyThreads busy;
  const double seconds = into_handset ? StationToHandset() : HandsetToStation();
  EXPECT_GE(seconds, kWireSeconds);
  EXPECT_LT(seconds, kWireSeconds * 1.01) << seconds / kWireSeconds << " of the wire time";
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PtyLinePacing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "StationToHandset" : "HandsetToStation";
                         });

}  // namespace
}  // namespace torvane::sim::test
