#include "scanner/scan.h"

#include "platform/clock.h"
#include "scanner/walk.h"

namespace zds {

ScanResult scan(const NativeString& path) {
  const Stopwatch clock;
  ScanResult result;
  result.tree = walk_tree(path);
  result.method = ScanMethod::DirectoryWalk;
  result.scan_time_ns = clock.elapsed_nanoseconds();
  return result;
}

}  // namespace zds
