#include "platform/mount_point.h"

namespace zds {

bool is_mount_point(const NativeString& /*path*/) { return false; }

}  // namespace zds
