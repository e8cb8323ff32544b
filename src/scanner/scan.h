// Scan dispatch: turns a folder path into an entry tree by the fastest way available.
#pragma once

#include <cstdint>
#include <string>

#include "model/scan_result.h"
#include "platform/native_path.h"
#include "scanner/scan_options.h"

namespace zds {

// Scans the folder at `path`, as the user typed it, as `options` ask. Never fails: unlistable
// folders are flagged in the tree. With exclusion patterns the folder is always walked, as the
// MFT read has no such filter; with `options.cross_mounts` the walk enters mount points (see
// MountRule), and as the MFT read describes no mount below its volume's root, a volume with one
// is walked either way. The tree comes numbered in path order.
ScanResult scan(const NativeString& path, const ScanOptions& options = {});

}  // namespace zds
