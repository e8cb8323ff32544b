#include "platform/mount_point.h"

#include <sys/stat.h>

namespace zds {

bool is_mount_point(const NativeString& path) {
  struct stat folder {};
  struct stat parent {};
  if (::stat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  // The root's parent is itself; a mount's root lies on another device than the folder it covers.
  return folder.st_dev != parent.st_dev || folder.st_ino == parent.st_ino;
}

}  // namespace zds
