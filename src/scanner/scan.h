// Scan dispatch: turns a folder path into an entry tree by the fastest way available.
#pragma once

#include <cstdint>
#include <string>

#include "model/scan_result.h"
#include "platform/native_path.h"
#include "scanner/exclude.h"

namespace zds {

// Scans the folder at `path`, as the user typed it, keeping the sizes `sizes` asks for. Never
// fails: unlistable folders are flagged in the tree. Names that `exclude` matches are left out;
// the MFT read has no such filter, so with patterns the folder is always walked. With
// `cross_mounts` the walk enters mount points (see MountRule); the MFT read describes no mount
// below its volume's root, so a volume with one is walked either way.
ScanResult scan(const NativeString& path, const SizeColumns& sizes = {}, const ExcludePatterns& exclude = {},
                bool cross_mounts = false);

}  // namespace zds
