// The monitor under clients that try to take it from everyone else: idle
// connections, requests whose headers never end, a header flood. A
// well-behaved client is answered all the while, and the memory they cost
// stays bounded.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/station_monitor.h"
#include "tests/monitor/hostile_clients.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class HostileClientsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(monitor_.Start({"127.0.0.1", 0}), ""); }

  // One fetch of /metrics as Prometheus would, from 127.0.0.1.
  int Scrape() {
    httplib::Client client("127.0.0.1", monitor_.port());
    client.set_connection_timeout(test::kHangDeadline.count());
    client.set_read_timeout(test::kHangDeadline.count());
    const auto r = client.Get("/metrics");
    if (!r) return -1;
    return r->body.find("torvane_slot_info") == std::string::npos ? -2 : r->status;
  }

  StationMonitor monitor_{[] { return test::ThreeSlotStation(); }};
};

// 64 idle connections from four addresses (held: one the server closes is
// opened again), 4 requests that add a header line every 2 s and an 8 MB
// flood of header lines, all at once, while a client scrapes /metrics every
// 250 ms.
TEST_F(HostileClientsTest, AScraperIsAnsweredAndTheMemoryStaysBounded) {
  ASSERT_EQ(Scrape(), 200);
  const std::int64_t before = ResidentBytes();
  constexpr std::uint64_t kFlood = 8u << 20;
  test::HostileClients hostile(monitor_.port(), {64, 4, 4, 2000ms, kFlood});
  ASSERT_TRUE(test::WaitUntil([&] { return hostile.idle_open() == 64; }));

  std::vector<int> answers;
  std::int64_t peak = before;
  // Until the flood has ended, the slow requests have added lines and the
  // server has closed silent connections (which were opened again).
  const auto attacked = [&] {
    return hostile.flood_done() && hostile.slow_lines() > 4 && hostile.idle_closed_by_server() > 0;
  };
  const auto give_up = std::chrono::steady_clock::now() + test::kHangDeadline;
  while (!attacked() && std::chrono::steady_clock::now() < give_up) {
    answers.push_back(Scrape());
    peak = std::max(peak, ResidentBytes());
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(attacked()) << hostile.slow_lines() << " slow header lines, " << hostile.idle_closed_by_server()
                          << " idle connections closed by the server";
  hostile.Stop();

  EXPECT_EQ(std::count(answers.begin(), answers.end(), 200), static_cast<std::ptrdiff_t>(answers.size()))
      << "one of " << answers.size() << " scrapes was not answered 200 (-1: no answer)";
  // The flood is refused at the bound of one request: answered 431, or its
  // connection closed before its end (what it sent beyond the bound went
  // no further than the sockets' buffers).
  const std::string answer = hostile.flood_answer();
  EXPECT_TRUE(answer.rfind("HTTP/1.1 431 ", 0) == 0 || (answer.empty() && hostile.flood_sent() < kFlood))
      << "'" << answer << "' after " << hostile.flood_sent() << " bytes";
  // The attack comes at no more than a buffer per connection: the test's own
  // threads and the scrapes' clients are most of this.
  EXPECT_LT(peak - before, 24 << 20) << "resident from " << before << " to " << peak << " bytes";
}

// One address gets no more than its share of connections: the rest are
// closed as they come, and the other addresses are answered.
TEST_F(HostileClientsTest, OneAddressGetsNoMoreThanItsShare) {
  constexpr int kExtra = 8;
  std::vector<int> fds;
  for (unsigned i = 0; i < ReadOnlyServer::kMaxConnectionsPerAddress + kExtra; ++i) {
    const int fd = test::HostileClients::ConnectFrom("127.0.4.1", monitor_.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  const auto closed = [&] {
    return std::count_if(fds.begin(), fds.end(), [](int fd) { return test::HostileClients::ClosedByPeer(fd); });
  };
  EXPECT_TRUE(test::WaitUntil([&] { return closed() >= kExtra; }));
  EXPECT_EQ(Scrape(), 200);
  // Not one more: the connections within the share are held (until they
  // have been silent for the idle time-out).
  EXPECT_EQ(closed(), kExtra);
  for (int fd : fds) close(fd);
}

}  // namespace
}  // namespace torvane
