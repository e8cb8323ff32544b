// Whether a folder is the root of a mounted volume, for rules that look for a folder at a
// volume's root (a recycle bin, a system's temporary folder).
#pragma once

#include "platform/native_path.h"

namespace zds {

// True when the folder at `path` is the root of a mounted file system. On Linux: "/" or a folder
// on another device than its parent. On Windows a drive's root is already the top of every
// canonical path, and a volume mounted in a folder is not told apart: false.
bool is_mount_point(const NativeString& path);

}  // namespace zds
