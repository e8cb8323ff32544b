#include "platform/file_handle.h"
#include "platform/win32.h"

namespace zds {

void FileHandle::reset() {
  if (native_ != CLOSED) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = CLOSED;
}

}  // namespace zds
