// The CLI's console on its own: workers only queue, the output thread shows.
#include "cli/flash_console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace torvane::cli {
namespace {

// Posts go on while the output is stuck in a full pipe, and everything shows
// in the order it was posted once the pipe is read.
TEST(FlashConsole, PostReturnsWhileTheOutputIsBlocked) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  FlashConsole console(OutputMode::kJson, false, out);
  console.AddPort("COM5", 5);
  console.Start();
  // The first posts are far more than a pipe holds: the output thread takes
  // them and blocks in its write while the rest are posted.
  constexpr std::uint32_t kFirst = 5000;
  constexpr std::uint32_t kPosts = 20000;
  for (std::uint32_t i = 0; i < kFirst; ++i) console.Post(ConsoleMessage::kProgress, i % 101, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto posting = std::async(std::launch::async, [&] {
    for (std::uint32_t i = kFirst; i < kPosts; ++i) console.Post(ConsoleMessage::kProgress, i % 101, 5);
  });
  const bool returned = posting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "Post waited for the output";

  std::string text;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  });
  posting.wait();
  console.Stop();
  std::fclose(out);
  reader.join();
  close(fds[0]);

  std::uint32_t seen = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t eol = text.find('\n', pos);
    const auto e = nlohmann::json::parse(text.substr(pos, eol - pos));
    pos = eol + 1;
    ASSERT_EQ(e["percent"], seen % 101) << "event " << seen;
    ++seen;
  }
  EXPECT_EQ(seen, kPosts);
}

}  // namespace
}  // namespace torvane::cli
