// The Linux mount table: which file system is mounted on a folder, which part of it the mount
// shows, and from which source. The scan dispatch asks it whether a folder is provably the root
// of a whole NTFS volume whose device it may read directly; on any doubt the folder is walked.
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
  std::uint32_t mount_id = 0;  // the table's first field; statx gives it for every file on the mount
  std::uint32_t parent_id = 0;  // the mount this one is mounted on
  std::string root;            // the folder of the file system that the mount shows; "/" for all of it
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

// Where a folder lies, as statx tells it: the mount it was reached through and the device
// number of its file system.
struct FolderPlace {
  std::uint32_t mount_id = 0;
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
};

// Whether a folder at `mount`'s mount point is that mount's root and the mount shows its whole
// file system: the mount shows the file system's root (a bind mount of a subfolder does not),
// and the folder was reached through this very mount on its device (a mount hidden under
// another one at a higher folder is not).
bool is_root_of_whole_mount(const MountEntry& mount, const FolderPlace& folder);

// Whether any entry's mount point lies strictly below `canonical_folder`: a mount there hides
// part of the file system mounted at the folder.
bool has_mount_below(const std::vector<MountEntry>& table, std::string_view canonical_folder);

// The kernel's own file systems (proc, sysfs, cgroup2, ...), which hold no disk space.
bool is_kernel_file_system(std::string_view fs_type);

// Whether the mount shows the very folder it covers: the same file system as the mount below the
// whole stack of mounts at its mount point, and the folder of it that lies at the mount point.
// NixOS mounts /nix/store onto itself to make it read-only; such a mount hides nothing and is
// part of the tree. A folder bound onto itself on top of another mount shows that mount, and
// hides the folder as that mount does.
bool covers_own_folder(const std::vector<MountEntry>& table, const MountEntry& mount);

// Whether a walk enters the mount point with `mount_id`: one that covers its own folder always;
// with `cross` any mount but the kernel's own file systems. A mount the table does not know is
// not entered.
bool enters_mount(const std::vector<MountEntry>& table, std::uint64_t mount_id, bool cross);

// The mount table that describes the mounts below an absolute path: that of the process whose
// root the path goes through ("/proc/42/root/srv" is /srv in process 42's mount namespace, whose
// mounts this process's table does not list), "/proc/42/mountinfo"; the last such root where
// there are several. "/proc/self/mountinfo" for any other path.
std::string mount_info_file_for(std::string_view absolute_path);

#ifndef _WIN32
// The entries of this process's mount table, or none when it cannot be read.
std::optional<std::vector<MountEntry>> read_mount_table();

// The entries of the mount table that describes the mounts below `path` (mount_info_file_for
// the path made absolute); this process's when that table cannot be read.
std::optional<std::vector<MountEntry>> read_mount_table_for(const NativeString& path);

// The mount whose root `folder` provably is, showing its whole file system and nothing of it
// hidden: the topmost entry at the folder's canonical path that passes is_root_of_whole_mount,
// with no other mount below it. None when the folder is not such a mount point, the table is
// unreadable, or statx cannot tell the folder's mount.
std::optional<MountEntry> whole_mount_at(const NativeString& folder);

// Why a mount's source was not opened: the system refused (`os` set), or the source is not the
// block device that the mount reads (an image file, another device, anything else).
struct MountSourceRefused {
  std::optional<OsError> os;
};

// Opens a mount's source read-only as a raw volume, only when it is the block device whose
// device number the mount carries: then it is the very device the mount reads. An image file
// mounted directly gives no such proof (its FUSE mount has a device number of its own, and the
// path may since name another file), so it is refused. The size comes from BLKGETSIZE64.
Result<RawVolume, MountSourceRefused> open_mount_source(const MountEntry& mount);
#endif

}  // namespace zds
