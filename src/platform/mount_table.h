// The Linux mount table: which file system is mounted on a folder, and from which source. The
// scan dispatch asks it whether a folder is the root of a mounted NTFS volume whose device or
// image file it may read directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/raw_volume.h"
#include "platform/result.h"

namespace zds {

struct MountEntry {
  std::string mount_point;  // absolute, with the table's octal escapes undone
  std::string fs_type;      // "ntfs3", "fuseblk", "fuse.sshfs", ...
  std::string source;       // a device or image path, or whatever the mounter named it
  std::uint32_t dev_major = 0;  // the mounted file system's device number (st_dev of its files)
  std::uint32_t dev_minor = 0;
};

// The entries of /proc/self/mountinfo text in table order (later entries are mounted on top of
// earlier ones). Lines that do not have the expected shape are skipped.
std::vector<MountEntry> parse_mount_info(std::string_view text);

// The topmost entry whose mount point is exactly `canonical_folder`, if any.
std::optional<MountEntry> find_mount(const std::vector<MountEntry>& table, std::string_view canonical_folder);

#ifndef _WIN32
// The topmost mount on `folder` (resolved to its canonical path first), from this process's
// view of the mount table; none when the folder is not a mount point or the table is unreadable.
std::optional<MountEntry> mount_on(const NativeString& folder);

// Why a mount's source was not opened: the system refused (`os` set), or the source is not a
// block device or regular file, or is a block device other than the mount's own.
struct MountSourceRefused {
  std::optional<OsError> os;
};

// Opens a mount's source read-only as a raw volume. A block device's size comes from
// BLKGETSIZE64, an image file's from its length.
Result<RawVolume, MountSourceRefused> open_mount_source(const MountEntry& mount);
#endif

}  // namespace zds
