#pragma once
// Prometheus's own programs against what the monitor serves: promtool's
// check of an exposition, and a Prometheus server that scrapes a station.
// A test that needs one skips when it is not installed.

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane::test {

inline bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolOutput {
  int exit_code = -1;
  std::string said;  // standard output and error
};

// `promtool check metrics` over `exposition`.
inline ToolOutput PromtoolCheck(const std::string& exposition) {
  TempDir dir;
  const std::string path = dir.Write("metrics.txt", exposition);
  const std::string command = "promtool check metrics < '" + path + "' 2>&1";
  ToolOutput out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out.said += buffer;
  const int status = pclose(pipe);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A Prometheus server on a loopback port of its own that scrapes one target
// every second as job "torvane", its storage and log in `dir`. Ended with
// the object.
class PrometheusServer {
 public:
  static constexpr char kJob[] = "torvane";

  PrometheusServer(const std::string& target, const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "prometheus.yml") << "global:\n"
                                              "  scrape_interval: 1s\n"
                                              "  scrape_timeout: 1s\n"
                                              "scrape_configs:\n"
                                              "  - job_name: "
                                           << kJob << "\n    static_configs:\n      - targets: ['" << target
                                           << "']\n";
    port_ = FreeLoopbackPort();
    std::vector<std::string> words{"prometheus",
                                   "--config.file=" + (dir_ / "prometheus.yml").string(),
                                   "--storage.tsdb.path=" + (dir_ / "data").string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                   "--log.level=warn"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "prometheus.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (port_ <= 0 || posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~PrometheusServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // "" once it answers its readiness check; otherwise why it does not, with
  // its log.
  std::string WaitReady() {
    if (pid_ <= 0) return "prometheus did not start";
    const bool ready = WaitUntil([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      const auto r = Client().Get("/-/ready");
      return r && r->status == 200;
    });
    if (ready && pid_ > 0) return "";
    std::ifstream in(dir_ / "prometheus.log");
    return std::string(ready ? "prometheus ended:\n" : "prometheus is not ready:\n") +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The result vector of an instant query now; empty when it failed (what
  // went wrong is in `*error` when given).
  nlohmann::json Query(const std::string& promql, std::string* error = nullptr) {
    const auto r = Client().Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    if (!r || r->status != 200) {
      if (error != nullptr) *error = r ? r->body : httplib::to_string(r.error());
      return nlohmann::json::array();
    }
    const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") {
      if (error != nullptr) *error = r->body;
      return nlohmann::json::array();
    }
    return answer["data"]["result"];
  }

 private:
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(5));
    return client;
  }

  std::filesystem::path dir_;
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace torvane::test
