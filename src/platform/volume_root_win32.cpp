#include "platform/volume_root.h"

#include <utility>

#include "platform/directory.h"
#include "platform/drive_letter.h"
#include "platform/win32.h"

namespace zds {
namespace {

// How opening or first reading a drive's device fails when the drive has no volume device behind it: a drive that
// is a folder (subst, a network share, every drive Wine maps to a folder) or a reader without a
// disc. Such a drive holds no volume whose MFT could be read, so it is walked without a word, as
// one without NTFS is; a device that exists and refuses us is another matter.
bool has_no_volume_device(const OsError& error) {
  switch (error.code) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_NOT_SUPPORTED:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_DEV_TYPE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return true;
    default: return false;
  }
}

// The largest sector size in use, so that the read is whole sectors on any disk.
constexpr std::size_t PROBE_BYTES = 4096;

}  // namespace

Result<VolumeRoot, NoVolumeRoot> open_volume_root(const NativeString& path, bool cross_mounts) {
  // The lossy form is enough for the test: a path holding an unpaired surrogate holds U+FFFD
  // after it and so is never a bare drive root.
  const auto letter = drive_root_letter(from_native_lossy(path));
  if (!letter) return Failure{NoVolumeRoot{}};
  if (cross_mounts && may_have_mounted_folders(*letter)) return Failure{NoVolumeRoot{}};
  auto raw = RawVolume::open(to_native(volume_device_path(*letter)));
  if (!raw && has_no_volume_device(raw.error())) return Failure{NoVolumeRoot{}};
  if (!raw) return Failure{NoVolumeRoot{raw.error()}};
  // Some such devices open and refuse the first read instead (under Wine, "bad device type" for a
  // drive on a folder of the host): a sector's read tells, aligned as volume handles want it.
  const ReadBuffer first_sector(PROBE_BYTES);
  const auto probe = raw->read_exact(0, first_sector.data(), PROBE_BYTES);
  if (probe && !probe->end_of_data && has_no_volume_device(probe->os)) return Failure{NoVolumeRoot{}};
  VolumeRoot root{std::move(raw).value()};
  root.device_name = std::string(1, *letter) + ":";
  root.root_name = root.device_name + "\\";
  return root;
}

}  // namespace zds
