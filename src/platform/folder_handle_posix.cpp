#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/folder_handle.h"

namespace zds {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int openat_retrying(int folder, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(folder, name, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A path longer than the kernel takes in one call, opened one component at a time from "/" or
// the working folder; links on the way are followed, as they would be in a short path.
FileHandle open_long_path(const NativeString& path) {
  FileHandle current(openat_retrying(AT_FDCWD, path[0] == '/' ? "/" : ".", FOLDER_FLAGS));
  std::size_t pos = 0;
  while (current && pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) {
      const std::string component = path.substr(pos, end - pos);
      current = FileHandle(openat_retrying(current.get(), component.c_str(), FOLDER_FLAGS));
    }
    pos = end + 1;
  }
  return current;
}

}  // namespace

Result<FolderHandle, OsError> FolderHandle::open(const NativeString& path) {
  if (path.empty()) return Failure{os_error_from_code(ENOENT)};
  FileHandle fd =
      path.size() < PATH_MAX ? FileHandle(openat_retrying(AT_FDCWD, path.c_str(), FOLDER_FLAGS)) : open_long_path(path);
  if (!fd) return Failure{last_os_error()};
  return FolderHandle(std::move(fd));
}

Result<FolderHandle, OsError> FolderHandle::open_subfolder(const NativeString& name) const {
  if (!is_single_name(name)) return Failure{os_error_from_code(EINVAL)};
  // O_NOFOLLOW: a symbolic link fails with ELOOP; O_DIRECTORY: anything else that is no folder
  // fails with ENOTDIR.
  FileHandle fd(openat_retrying(handle_.get(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
  if (!fd) return Failure{last_os_error()};
  return FolderHandle(std::move(fd));
}

}  // namespace zds
