#pragma once
// COM numbers stay the unit of configuration; the port map turns one into the
// device that serves it. "ports.map" in the program directory (a profile file
// with a [Ports] section, e.g. COM5=/dev/serial/by-id/...) wins; a COM number
// it does not name uses the platform default (DefaultSerialDevicePath).

#include <string>
#include <string_view>
#include <utility>

#include "platform/profile.h"

namespace torvane {

inline constexpr const char* kPortMapFileName = "ports.map";
inline constexpr const char* kPortMapSection = "Ports";

class PortMap {
 public:
  PortMap() = default;
  explicit PortMap(ProfileFile profile) : profile_(std::move(profile)) {}

  // Reads "ports.map" from `program_dir` (which ends with the separator, or
  // is empty for "no map"). A missing file gives a map with no entries.
  static PortMap Load(const std::string& program_dir);

  // The mapped device for "COM<n>" (key compared without regard to case), or
  // the platform default when the map has no non-empty entry for it.
  std::string DevicePath(unsigned com_number) const;

  // True when the map names a device for this COM number.
  bool HasEntry(unsigned com_number) const;

  // Highest COM number a map entry can name.
  static constexpr unsigned kMaxComNumber = 255;

  // What is wrong with "ports.map" in `program_dir`, or "" for a map every
  // line of which the reader takes as meant (and for no map at all): a line
  // that is not blank, a comment (";" or "#"), the "[Ports]" header or
  // "COMn=DEVICE" inside that section (n from 1 to kMaxComNumber, each once;
  // an empty DEVICE keeps the default) is named with the file and its line
  // number ("ports.map line 3: ..."). The reader itself skips
  // such lines, and a COM number whose line it skipped would quietly fall
  // back to the platform default: a front end refuses the run instead.
  static std::string Problem(const std::string& program_dir);
  // The same for the text of a map; `name` stands for the file in the
  // message.
  static std::string ProblemInText(std::string_view text, const std::string& name);

 private:
  ProfileFile profile_;
};

// `path` with symbolic links and "." / ".." resolved, so that two names of
// one device (a /dev/serial/by-id/... link and its /dev/ttyUSB0) compare
// equal. Of a path that does not exist only the existing part is resolved;
// one the file system cannot take at all, or a Windows device name
// ("\\.\COM5"), is returned as given.
std::string ResolvedDevicePath(const std::string& path);

}  // namespace torvane
