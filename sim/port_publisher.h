#pragma once
// Makes the handsets' pty slaves reachable as COM ports: either a ports.map
// in a program directory ("[Ports]" section, "COM5=/dev/pts/3" lines) or a
// directory of COM<n> symbolic links. What was published is removed again by
// Unpublish (or the destructor).

#include <string>
#include <utility>
#include <vector>

namespace torvane::sim {

class PortPublisher {
 public:
  ~PortPublisher() { Unpublish(); }

  // `ports`: COM number and device path of each handset. Refuses to replace a
  // ports.map that is already there unless `replace` is set.
  bool WritePortMap(const std::string& program_dir, const std::vector<std::pair<int, std::string>>& ports,
                    bool replace, std::string* error);
  bool MakeComLinks(const std::string& dir, const std::vector<std::pair<int, std::string>>& ports,
                    std::string* error);
  void Unpublish();

  // The text of a ports.map for these ports.
  static std::string PortMapText(const std::vector<std::pair<int, std::string>>& ports);

  // Writes `text` under another name and renames it to `path`, so that a
  // reader waiting for `path` never sees it half written.
  static bool WriteWhole(const std::string& path, const std::string& text, std::string* error);

 private:
  std::vector<std::string> created_;
};

}  // namespace torvane::sim
