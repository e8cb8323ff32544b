#include "platform/volume_root.h"

#include <utility>

#include "platform/directory.h"
#include "platform/drive_letter.h"

namespace zds {

Result<VolumeRoot, NoVolumeRoot> open_volume_root(const NativeString& path, bool cross_mounts) {
  // The lossy form is enough for the test: a path holding an unpaired surrogate holds U+FFFD
  // after it and so is never a bare drive root.
  const auto letter = drive_root_letter(from_native_lossy(path));
  if (!letter) return Failure{NoVolumeRoot{}};
  if (cross_mounts && may_have_mounted_folders(*letter)) return Failure{NoVolumeRoot{}};
  auto raw = RawVolume::open(to_native(volume_device_path(*letter)));
  if (!raw) return Failure{NoVolumeRoot{raw.error()}};
  VolumeRoot root{std::move(raw).value()};
  root.device_name = std::string(1, *letter) + ":";
  root.root_name = root.device_name + "\\";
  return root;
}

}  // namespace zds
