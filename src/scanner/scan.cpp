#include "scanner/scan.h"

#include "model/progress.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "scanner/walk.h"

#ifdef _WIN32
#include "scanner/mft/layout.h"
#include "scanner/mft/scan_mft.h"
#endif

namespace zds {

ScanResult scan(const NativeString& path) {
  const Stopwatch clock;
  ScanResult result;
  const ProgressStepScope progress(ProgressStep::Walk);
#ifdef _WIN32
  // Only Windows has drive letters: on Linux "C:" is an ordinary relative folder name. The lossy
  // conversion is enough for the test, since a path holding an unpaired surrogate holds U+FFFD
  // after it and so is never a bare drive root.
  if (const auto letter = drive_root_letter(from_native_lossy(path))) {
    begin_progress_step(ProgressStep::MftRead);
    auto tree = scan_mft(*letter);
    if (tree) {
      result.tree = std::move(tree).value();
      // Files below the root are opened (by the duplicate finder) through its extended-length
      // form, which keeps names ending in a dot or a space intact.
      result.tree.set_root_native_path(reachable_path(path));
      result.method = ScanMethod::Mft;
      result.scan_time_ns = clock.elapsed_nanoseconds();
      return result;
    }
    result.mft_access_denied = is_permission_denied(tree.error());
    begin_progress_step(ProgressStep::Walk);
  }
#endif
  result.tree = walk_tree(path);
  result.method = ScanMethod::DirectoryWalk;
  result.scan_time_ns = clock.elapsed_nanoseconds();
  return result;
}

}  // namespace zds
