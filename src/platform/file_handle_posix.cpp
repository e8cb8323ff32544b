#include <unistd.h>

#include "platform/file_handle.h"

namespace zds {

void FileHandle::reset() {
  if (native_ != CLOSED) ::close(static_cast<int>(native_));
  native_ = CLOSED;
}

}  // namespace zds
