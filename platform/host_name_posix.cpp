#include "platform/host_name.h"

#include <unistd.h>

#include <climits>

#include "platform/text.h"

namespace torvane {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  // The system does not promise UTF-8; the name goes into labels and records.
  return ValidUtf8(name);
}

}  // namespace torvane
