#include "platform/host_name.h"

#include <unistd.h>

#include <climits>

#include "platform/unicode.h"

namespace zds {

std::string host_name() {
  // One byte more than the longest name, so that a name cut short still ends in a zero.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return utf8_lossy(name);
}

}  // namespace zds
