// How closely a simulated handset's line keeps to the wire time of a real
// UART, idle and beside busy threads: bytes the station writes into the
// handset (the download direction) and bytes the handset sends back, each
// as measured time over (bytes x 10 / baud). 1.000 is a perfect line; above
// it the simulator is slower than the wire it stands for.
//
//   sim_pacing_bench [--kb N] [--busy N]
//     --kb N    bytes per transfer at 921600, in KB (default 1024; 115200
//               moves an eighth of it)
//     --busy N  busy threads for the loaded runs (default: one per core)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using torvane::sim::LineStatus;
using torvane::sim::PtyLine;

// Threads that keep every core busy for as long as they live.
class Load {
 public:
  explicit Load(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

double WireSeconds(std::size_t bytes, std::uint32_t baud) { return static_cast<double>(bytes) * 10.0 / baud; }

// Opens the handset's line at `baud`; the station's end of it.
int OpenLine(PtyLine& line, std::uint32_t baud) {
  std::string error;
  if (!line.Open(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  line.SetBaud(baud);
  return open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY);
}

// The station writes `bytes` at once; the handset reads them as it would a
// frame. Seconds from the write's start until the handset has the last byte.
double StationToHandset(std::uint32_t baud, std::size_t bytes) {
  PtyLine line;
  const int station = OpenLine(line, baud);
  std::vector<std::uint8_t> out(bytes, 0x5A), in(bytes);
  const auto t0 = Clock::now();
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = write(station, out.data() + done, bytes - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  });
  const LineStatus s = line.ReadExact(in.data(), bytes, 5000);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  writer.join();
  close(station);
  if (s != LineStatus::kOk) {
    std::fprintf(stderr, "the handset did not get every byte\n");
    std::exit(1);
  }
  return seconds;
}

// The handset sends `bytes` in one answer; the station reads as they come.
// Seconds from the send's start until the station has the last byte.
double HandsetToStation(std::uint32_t baud, std::size_t bytes) {
  PtyLine line;
  const int station = OpenLine(line, baud);
  std::vector<std::uint8_t> out(bytes, 0xA5);
  std::atomic<bool> started{false};
  Clock::time_point t0;
  std::thread handset([&] {
    t0 = Clock::now();
    started = true;
    line.Write(out.data(), out.size());
  });
  std::size_t got = 0;
  std::vector<std::uint8_t> buf(65536);
  while (got < bytes) {
    pollfd p{station, POLLIN, 0};
    poll(&p, 1, 1000);
    const ssize_t n = read(station, buf.data(), buf.size());
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  const auto t1 = Clock::now();
  handset.join();
  close(station);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t kb = 1024;
  unsigned busy = std::thread::hardware_concurrency();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--kb") == 0) kb = static_cast<std::size_t>(std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--busy") == 0) busy = static_cast<unsigned>(std::atoi(argv[++i]));
  }
  std::printf("Simulated line time / wire time (1.000 = a real UART; goal within 1%% under load)\n");
  for (const std::uint32_t baud : {921600u, 115200u}) {
    const std::size_t bytes = (baud == 921600 ? kb : kb / 8) * 1024;
    for (const bool loaded : {false, true}) {
      double in = 0, out = 0;
      {
        Load load(loaded ? busy : 0);
        in = StationToHandset(baud, bytes);
        out = HandsetToStation(baud, bytes);
      }
      const double wire = WireSeconds(bytes, baud);
      std::printf("%7u baud, %5zu KB, %-22s station->handset %.4f  handset->station %.4f  (wire %.2f s)\n", baud,
                  bytes / 1024, loaded ? ("beside " + std::to_string(busy) + " busy threads:").c_str() : "idle:",
                  in / wire, out / wire, wire);
    }
  }
  return 0;
}
