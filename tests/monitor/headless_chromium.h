#pragma once
// The status page as a browser builds it: headless Chromium's DOM after the
// page's script ran, and small readers of that DOM text.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"

namespace torvane::test {

// The chromium program on PATH; empty when there is none.
inline std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t pos = 0; pos <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', pos), dirs.size());
    const std::string dir = dirs.substr(pos, colon - pos);
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string program = (dir.empty() ? "." : dir) + "/" + name;
      if (access(program.c_str(), X_OK) == 0) return program;
    }
    pos = colon + 1;
  }
  return {};
}

// `chromium --headless --dump-dom url` with a profile of its own in
// `profile_dir`. With `virtual_ms` the page's timers run that long first, in
// virtual time, which stands still while a request of the page is open.
// The serialised DOM; empty when the browser did not finish before
// kHangDeadline (it is killed then, with everything it started).
inline std::string DumpDom(const std::string& chromium, const std::string& url, const std::string& profile_dir,
                           int virtual_ms = 0) {
  std::vector<std::string> words{chromium,
                                 "--headless",
                                 "--no-sandbox",
                                 "--disable-gpu",
                                 "--no-first-run",
                                 "--disable-extensions",
                                 "--user-data-dir=" + profile_dir};
  if (virtual_ms > 0) words.push_back("--virtual-time-budget=" + std::to_string(virtual_ms));
  words.push_back("--dump-dom");
  words.push_back(url);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // A group of its own: the browser's helper processes end with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return {};
  }

  std::string dom;
  bool exited = false;
  bool finished = false;
  const auto give_up = std::chrono::steady_clock::now() + kHangDeadline;
  std::array<char, 16384> buf;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(fds[0], buf.data(), buf.size());
      if (n > 0) {
        dom.append(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      finished = true;  // every writer has closed the pipe
      break;
    }
    // A helper may hold the pipe after the browser itself has ended: once
    // it has, what was written is all there is.
    int status = 0;
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && poll(&p, 1, 0) == 0) {
      finished = true;
      break;
    }
  }
  close(fds[0]);
  kill(-pid, SIGKILL);
  if (!exited) waitpid(pid, nullptr, 0);
  return finished ? dom : std::string();
}

// The text of the DOM serialisation as it reads: the entities it writes in
// text and attributes resolved.
inline std::string DomText(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), plain);
    }
  }
  return text;
}

// The markup of the element whose start tag carries `attribute` (id="slot-2")
// up to the end of `html`'s next `end_tag`; empty when there is none.
inline std::string ElementHtml(const std::string& html, const std::string& attribute, const std::string& end_tag) {
  const std::size_t at = html.find(attribute);
  if (at == std::string::npos) return {};
  const std::size_t start = html.rfind('<', at);
  const std::size_t end = html.find(end_tag, at);
  return end == std::string::npos ? html.substr(start) : html.substr(start, end + end_tag.size() - start);
}

// The text of the first element in `html` whose class list starts with
// `cls` (or whose id is `cls` when it starts with '#'), up to its first child
// element; empty when there is none.
inline std::string FieldText(const std::string& html, const std::string& cls) {
  const std::string key = cls[0] == '#' ? "id=\"" + cls.substr(1) + "\"" : "class=\"" + cls;
  for (std::size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const char next = html[at + key.size()];
    if (cls[0] != '#' && next != '"' && next != ' ') continue;
    const std::size_t open = html.find('>', at);
    if (open == std::string::npos) return {};
    return DomText(html.substr(open + 1, html.find('<', open) - open - 1));
  }
  return {};
}

// The class attribute of the element whose start tag carries `attribute`.
inline std::string ClassOf(const std::string& html, const std::string& attribute) {
  const std::string tag = ElementHtml(html, attribute, ">");
  const std::size_t at = tag.find("class=\"");
  if (at == std::string::npos) return {};
  return tag.substr(at + 7, tag.find('"', at + 7) - at - 7);
}

}  // namespace torvane::test
