// Whether a folder is the root of a whole volume whose Master File Table may be read in place of
// a walk, and the volume opened for raw reads when it is. On Windows that is a bare drive root
// ("C:\"); on Linux the root of a mount that provably shows a whole volume of an NTFS driver and
// reads the very block device that is opened. Anything less is walked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/raw_volume.h"
#include "platform/result.h"

namespace zds {

struct VolumeRoot {
  RawVolume device;
  std::string device_name = {};  // what was opened, for the scan's provenance: "C:", "/dev/sdb1"
  std::string root_name = {};    // the tree's root: "C:\" for a drive, the folder as typed for a mount
  // Files opened through this system are identified as Windows identifies them (the volume's
  // serial number and the file reference with its sequence number); otherwise as the Linux
  // drivers do (`device_number` and the record number as the inode).
  bool windows_identities = true;
  std::uint64_t device_number = 0;
  // The driver shows ntfs-3g's Interix symbolic links (system files) as links, which a walk
  // leaves out.
  bool interix_symlinks = false;
  // What the mount shows at its root should be checked against what the MFT says is there.
  bool check_root_names = false;
};

// Why a folder gave no volume: `os` when opening the volume was tried and the system refused it;
// empty when the folder is simply no volume root (or the volume no candidate).
struct NoVolumeRoot {
  std::optional<OsError> os;
};

// Opens the volume whose root the folder at `path` (as typed) is. With `cross_mounts` a Windows
// drive with a volume mounted in one of its folders is no candidate either: its MFT shows such a
// folder as an empty junction, where a walk that crosses mounts enters it.
Result<VolumeRoot, NoVolumeRoot> open_volume_root(const NativeString& path, bool cross_mounts);

}  // namespace zds
