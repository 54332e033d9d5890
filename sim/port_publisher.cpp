/*
 * Publishes handset device paths as COM ports, either as one ports.map file or as COM<n> links.
 * Each file it makes is recorded in created_ so that Unpublish can delete it. WritePortMap builds
 * its text with PortMapText and writes it through WriteWhole.
 */
#include "sim/port_publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace torvane::sim {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  // A slash is added only when needed, and an empty dir leaves the name as a relative path.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string PortPublisher::PortMapText(const std::vector<std::pair<int, std::string>>& ports) {
  std::string text = "; Written by torvane-sim: simulated handsets on pseudo-terminals.\n[Ports]\n";
  // Each pair gives one line; for example, {5, "/dev/pts/3"} becomes "COM5=/dev/pts/3".
  for (const auto& p : ports) text += "COM" + std::to_string(p.first) + "=" + p.second + "\n";
  return text;
}

bool PortPublisher::WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out) {
      *error = "cannot write " + temp;
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    // On a failed rename the temporary file is deleted so that none is left behind.
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool PortPublisher::WritePortMap(const std::string& program_dir,
                                 const std::vector<std::pair<int, std::string>>& ports, bool replace,
                                 std::string* error) {
  const std::string path = Join(program_dir, "ports.map");
  if (!replace && access(path.c_str(), F_OK) == 0) {
    *error = path + " exists already (use --replace-map to overwrite it)";
    return false;
  }
  if (!WriteWhole(path, PortMapText(ports), error)) return false;
  created_.push_back(path);
  return true;
}

bool PortPublisher::MakeComLinks(const std::string& dir,
                                 const std::vector<std::pair<int, std::string>>& ports,
                                 std::string* error) {
  for (const auto& p : ports) {
    const std::string link = Join(dir, "COM" + std::to_string(p.first));
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0) {
      // An existing file that is not a link is never replaced; only an existing link is removed
      // and made again.
      if (!S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a link";
        return false;
      }
      ::unlink(link.c_str());  // a stale link of an earlier run
    }
    if (::symlink(p.second.c_str(), link.c_str()) != 0) {
      *error = "cannot create " + link + ": " + std::strerror(errno);
      return false;
    }
    // Links made before a later failure stay recorded, so Unpublish still deletes them.
    created_.push_back(link);
  }
  return true;
}

void PortPublisher::Unpublish() {
  for (const std::string& path : created_) ::unlink(path.c_str());
  // Clearing the list makes a second call, such as the one from the destructor, do nothing.
  created_.clear();
}

}  // namespace torvane::sim
