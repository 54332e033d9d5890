/*
 * Tests of the station monitor's HTTP side. Each fixture starts a StationMonitor on a loopback
 * port the system picks, and the monitor reads a three-slot station through ShownStation, which
 * hands out a copy of its snapshot under a mutex and counts every read. The tests fetch /metrics
 * and /api/slots and check that other methods get 405 and that oversized requests are refused.
 * They also check that the monitor's own sampling counts a job that ended between scrapes, and how
 * Start reports a taken port or an unknown host. A table test covers ParseListenAddress.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/listen_address.h"
#include "monitor/station_monitor.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/support/wait_until.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// The station the monitor reads; the test changes it between requests.
class ShownStation {
 public:
  ShownStation() : snapshot_(test::ThreeSlotStation()) {}
  StationMonitor::SnapshotFunction Function() {
    // The lambda keeps `this`, so this object must outlive every monitor given the function.
    return [this] {
      // The counter is atomic and needs no lock; tests read it to know how often the monitor has
      // sampled.
      ++calls_;
      std::lock_guard<std::mutex> lock(mutex_);
      // The copy is made under the lock, so a Change on the test thread never overlaps a read by
      // the monitor.
      return snapshot_;
    };
  }
  template <typename Edit>
  void Change(Edit change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(snapshot_);
  }
  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  StationSnapshot snapshot_;
  std::atomic<int> calls_{0};
};

class StationMonitorTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port; Start returns "" on success, otherwise its reason.
  void SetUp() override { ASSERT_EQ(monitor_.Start({"127.0.0.1", 0}), ""); }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", monitor_.port());
    // A hung server then fails the request instead of blocking the test.
    client.set_read_timeout(test::kHangDeadline.count());
    return client;
  }

  // Declared before monitor_, so the station is built first and destroyed last, after the monitor
  // that reads it.
  ShownStation station_;
  StationMonitor monitor_{station_.Function()};
};

TEST_F(StationMonitorTest, ServesMetricsAndSlotsOverHttp) {
  ASSERT_GT(monitor_.port(), 0);
  httplib::Client client = Client();
  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics) << httplib::to_string(metrics.error());
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find(R"(torvane_jobs_total{result="ERR_TIMEOUT",slot="3"} 1)"), std::string::npos)
      << metrics->body;

  const auto slots = client.Get("/api/slots");
  ASSERT_TRUE(slots) << httplib::to_string(slots.error());
  EXPECT_EQ(slots->status, 200);
  const nlohmann::json j = nlohmann::json::parse(slots->body);
  ASSERT_EQ(j["slots"].size(), 3u) << slots->body;
  const nlohmann::json& busy = j["slots"][1];
  EXPECT_EQ(busy["port"], "COM6");
  EXPECT_EQ(busy["phase"], "programming");
  EXPECT_EQ(busy["percent"], 42);
  // Elapsed is taken minus start: (t0+30 s) - (t0+20 s) = 10 s.
  EXPECT_DOUBLE_EQ(busy["elapsed_seconds"].get<double>(), 10.0);
  EXPECT_EQ(busy["passes"], 2);
  // The last job's end stays beside the running one.
  EXPECT_EQ(busy["result"]["name"], "SUCCESS") << busy.dump();
  EXPECT_EQ(busy["result"]["text"], "DOWNLOAD OK");
  // 58 s is end minus start of the kept last job, (t0+18 s) - (t0-40 s); the 12 s below is taken
  // minus that end, (t0+30 s) - (t0+18 s).
  EXPECT_DOUBLE_EQ(busy["result"]["seconds"].get<double>(), 58.0);
  EXPECT_DOUBLE_EQ(busy["result"]["ended_seconds_ago"].get<double>(), 12.0);
  EXPECT_FALSE(busy["result"].contains("cause")) << busy.dump();
  const nlohmann::json& failed = j["slots"][2];
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["failure_streak"], 3);
  EXPECT_EQ(failed["result"]["name"], "ERR_TIMEOUT");
  EXPECT_EQ(failed["result"]["phase"], "connect");
  EXPECT_EQ(failed["result"]["cause"], "no answer to the ping");
  // A finished job's elapsed time is its end minus its start: 12 s.
  EXPECT_DOUBLE_EQ(failed["elapsed_seconds"].get<double>(), 12.0);
}

TEST_F(StationMonitorTest, AnswersNothingButGet) {
  httplib::Client client = Client();
  // Without a body too: the method alone is refused.
  const auto bare = client.Post("/metrics");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 405);
  const auto post = client.Post("/metrics", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  for (const char* path : {"/api/slots", "/"}) {
    const auto put = client.Put(path, "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405) << path;
    const auto del = client.Delete(path);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405) << path;
  }
  const auto unknown = client.Get("/admin");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // A body beyond the bound is refused, not read.
  const auto big = client.Post("/metrics", std::string(StationMonitor::kMaxRequestBytes * 4, 'x'), "text/plain");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 405);
  // So is a request line beyond the library's bound.
  const auto long_path = client.Get("/metrics?" + std::string(64 * 1024, 'x'));
  ASSERT_TRUE(long_path);
  EXPECT_EQ(long_path->status, 414);
}

// A job that ends and is followed by the next one between two scrapes is
// counted all the same: the monitor samples the slots on its own.
TEST_F(StationMonitorTest, CountsAJobThatEndedBetweenScrapes) {
  station_.Change([](StationSnapshot& s) {
    SlotStatus& busy = s.slots[1].status;
    busy.finished = busy.succeeded = true;
    busy.code = SUCCESS;
    busy.end = busy.start + 25s;
  });
  const int seen = station_.calls();
  // A read already under way when `seen` was taken may have copied the old state, so two further
  // reads make sure one saw the finished job.
  ASSERT_TRUE(test::WaitUntil([&] { return station_.calls() >= seen + 2; }));
  station_.Change([](StationSnapshot& s) {
    SlotStatus& next = s.slots[1].status;
    next.finished = next.succeeded = false;
    next.start += 30s;
  });
  const auto metrics = Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find(R"(torvane_jobs_total{result="SUCCESS",slot="2"} 1)"), std::string::npos)
      << metrics->body;
  // Two starts: the fixture's running job and the next one, whose start moved 30 s later.
  EXPECT_NE(metrics->body.find(R"(torvane_jobs_started_total{slot="2"} 2)"), std::string::npos) << metrics->body;
  EXPECT_NE(metrics->body.find(R"(torvane_slot_state{slot="2",phase="programming"} 1)"), std::string::npos)
      << metrics->body;
}

TEST_F(StationMonitorTest, APortInUseOrABadAddressIsRefusedWithItsReason) {
  StationMonitor second(station_.Function());
  const std::string taken = "127.0.0.1:" + std::to_string(monitor_.port());
  // The port of the running monitor is busy, so the second Start reports the system's error text.
  EXPECT_EQ(second.Start({"127.0.0.1", monitor_.port()}), "cannot listen on " + taken + ": Address already in use");
  const std::string bad = second.Start({"no-such-host.invalid", 9100});
  EXPECT_EQ(bad.rfind("cannot listen on no-such-host.invalid:9100: no such address (", 0), 0u) << bad;
  // The first one still answers, and a monitor that never started stops.
  const auto metrics = Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  // Stop must do no harm on a monitor that never started, and when called twice.
  second.Stop();
  monitor_.Stop();
  monitor_.Stop();
}

TEST(ListenAddress, ReadsHostAndPort) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    int port;
  } cases[] = {
      {"127.0.0.1:9100", "127.0.0.1", 9100},
      {":9100", "127.0.0.1", 9100},
      {"9100", "127.0.0.1", 9100},
      {"0.0.0.0:0", "0.0.0.0", 0},
      {"station-4.lan:8080", "station-4.lan", 8080},
      {"[::1]:9100", "::1", 9100},
      {"::1:9100", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:-1", nullptr, 0},
      {"[::1]9100", nullptr, 0},
      {"", nullptr, 0},
  };
  // A null host marks refused input: only a non-empty reason is checked, and the address is not
  // read. Bare IPv6 such as "::1:9100" needs brackets to be accepted.
  for (const Case& c : cases) {
    ListenAddress address;
    const std::string why = ParseListenAddress(c.text, address);
    if (c.host == nullptr) {
      EXPECT_NE(why, "") << c.text;
      continue;
    }
    EXPECT_EQ(why, "") << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace torvane
