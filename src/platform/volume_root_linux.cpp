#include <sys/sysmacros.h>

#include <utility>

#include "platform/mount_table.h"
#include "platform/volume_root.h"

namespace zds {
namespace {

// The types under which Linux shows an NTFS volume read from a block device: the kernel drivers,
// and ntfs-3g through FUSE (fuseblk when it opened the device itself). Plain FUSE mounts carry a
// device number of their own, so nothing ties them to a source; they are walked. The source must
// still hold an NTFS boot sector, which the MFT reader checks first of all.
bool may_be_ntfs(const MountEntry& mount) {
  return mount.fs_type == "ntfs3" || mount.fs_type == "ntfs" || mount.fs_type == "fuseblk";
}

}  // namespace

// The root of a mounted NTFS volume, provably: the folder is the root of a mount that shows the
// whole volume, and that mount reads the very block device that is opened. Anything less (a
// folder below the mount point, a bind mount of a subfolder, a mount hidden under another one,
// an image file mounted directly) is walked. Mounts are folders of their own here, so
// `cross_mounts` changes nothing.
Result<VolumeRoot, NoVolumeRoot> open_volume_root(const NativeString& path, bool) {
  const auto mount = whole_mount_at(path);
  if (!mount || !may_be_ntfs(*mount) || mount->source.empty() || mount->source.front() != '/') {
    return Failure{NoVolumeRoot{}};
  }
  auto source = open_mount_source(*mount);
  // A source that is no block device was never a candidate; a device the system would not open was.
  if (!source) return Failure{NoVolumeRoot{source.error().os}};
  VolumeRoot root{std::move(source).value()};
  root.device_name = mount->source;
  root.root_name = from_native_lossy(path);
  root.windows_identities = false;
  root.device_number = makedev(mount->dev_major, mount->dev_minor);
  root.interix_symlinks = mount->fs_type == "fuseblk";
  root.check_root_names = true;
  return root;
}

}  // namespace zds
