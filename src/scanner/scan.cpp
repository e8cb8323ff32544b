#include "scanner/scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "model/progress.h"
#include "model/totals.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/process_rights.h"
#include "scanner/mft/drive_letter.h"
#include "scanner/mft/scan_mft.h"
#include "scanner/walk.h"

#ifdef __linux__
#include <sys/sysmacros.h>

#include "platform/mount_table.h"
#endif

namespace zds {
namespace {

// Where the MFT path ends: a tree, or why there is none (the walk is used either way).
struct MftAttempt {
  std::optional<EntryTree> tree;
  bool access_denied = false;  // refused for lack of rights
  std::string not_used;        // any other reason worth telling: the read was tried and failed
  std::string volume = {};     // what was read: "C:", or the device of a Linux mount
};

MftAttempt from_mft_result(Result<EntryTree, MftError> tree) {
  if (tree) return {std::move(tree).value(), false, {}};
  // A volume without NTFS has no MFT to read: walking it is no fallback.
  if (tree.error().kind == MftError::Kind::NotNtfs) return {};
  return {std::nullopt, is_permission_denied(tree.error()), describe(tree.error())};
}

#ifdef _WIN32
// Only Windows has drive letters: on Linux "C:" is an ordinary relative folder name. The lossy
// conversion is enough for the test, since a path holding an unpaired surrogate holds U+FFFD
// after it and so is never a bare drive root.
MftAttempt try_mft(const NativeString& path, const ScanOptions& options) {
  const auto letter = drive_root_letter(from_native_lossy(path));
  if (!letter) return {};
  // The MFT shows a mounted volume's folder as an empty junction; the walk enters it.
  if (options.cross_mounts && may_have_mounted_folders(*letter)) return {};
  begin_progress_step(ProgressStep::MftRead);
  MftAttempt attempt = from_mft_result(scan_mft(*letter, options.sizes, options.keep_identities));
  attempt.volume = std::string(1, *letter) + ":";
  return attempt;
}
#elif defined(__linux__)
// The types under which Linux shows an NTFS volume read from a block device: the kernel drivers,
// and ntfs-3g through FUSE (fuseblk when it opened the device itself). Plain FUSE mounts carry a
// device number of their own, so nothing ties them to a source; they are walked. The source must
// still hold an NTFS boot sector, which the MFT reader checks first of all.
bool may_be_ntfs(const MountEntry& mount) {
  return mount.fs_type == "ntfs3" || mount.fs_type == "ntfs" || mount.fs_type == "fuseblk";
}

// Every name the mount's root shows must be among the names the MFT gives its root folder
// (which also holds the system files that drivers hide): a last check that what was read is
// what the mount shows.
bool root_names_agree(const NativeString& path, const EntryTree& tree) {
  const auto folder = open_folder(path);
  if (!folder) return false;
  FolderListing listed;
  if (list_folder(folder.value(), listed)) return false;
  std::vector<std::string_view> mft_names;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.parent(id) == 0) mft_names.push_back(tree.name_of(id));
  }
  std::sort(mft_names.begin(), mft_names.end());
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const bool known = std::binary_search(mft_names.begin(), mft_names.end(), listed.name(k));
    if (listed.name_is_lossy(k) || !known) return false;
  }
  return true;
}

// The root of a mounted NTFS volume, provably: the folder is the root of a mount that shows the
// whole volume, and that mount reads the very block device that is opened. Anything less (a
// folder below the mount point, a bind mount of a subfolder, a mount hidden under another one,
// an image file mounted directly) is walked. The tree is rooted at the path as typed.
MftAttempt try_mft(const NativeString& path, const ScanOptions& options) {
  const auto mount = whole_mount_at(path);
  if (!mount || !may_be_ntfs(*mount) || mount->source.empty() || mount->source.front() != '/') return {};
  auto source = open_mount_source(*mount);
  if (!source) {
    // A source that is no block device was never a candidate; a device the system would not
    // open was.
    const auto& os = source.error().os;
    if (!os) return {};
    return {std::nullopt, os->kind == ErrorKind::AccessDenied, error_text(*os)};
  }
  RawVolumeSource volume(std::move(source).value());
  begin_progress_step(ProgressStep::MftRead);
  // ntfs-3g (fuseblk) shows its Interix symlinks as symbolic links, which the walk leaves out.
  const SymlinkForms symlinks =
      mount->fs_type == "fuseblk" ? SymlinkForms::NameSurrogatesAndInterix : SymlinkForms::NameSurrogates;
  std::optional<MftIdentities> identities;
  if (options.keep_identities) {
    identities = MftIdentities{MftIdentities::Form::LinuxDriver, makedev(mount->dev_major, mount->dev_minor)};
  }
  MftAttempt attempt =
      from_mft_result(scan_mft_volume(volume, from_native_lossy(path), symlinks, options.sizes, identities));
  attempt.volume = mount->source;
  if (attempt.tree && !root_names_agree(path, *attempt.tree)) {
    attempt.tree.reset();
    attempt.not_used = "the volume's root holds other names than the mount shows";
  }
  return attempt;
}
#else
MftAttempt try_mft(const NativeString&, const ScanOptions&) { return {}; }
#endif

}  // namespace

ScanResult scan(const NativeString& path, const ScanOptions& options) {
  const Stopwatch clock;
  ScanResult result;
  const ProgressStepScope progress(ProgressStep::Walk);
  MftAttempt mft = options.exclude.empty() ? try_mft(path, options) : MftAttempt{};
  if (mft.tree) {
    result.tree = std::move(*mft.tree);
    // Files below the root are opened (by the duplicate finder) through the root's reachable
    // form, which on Windows keeps names ending in a dot or a space intact.
    result.tree.set_root_native_path(reachable_path(path));
    result.provenance.root = from_native_lossy(result.tree.root_native_path());
    keep_real_root_name(result.tree, path);
    result.method = ScanMethod::Mft;
    result.provenance.volume = std::move(mft.volume);
    result.scan_time_ns = clock.elapsed_nanoseconds();
    return result;
  }
  // A refusal is for lack of rights only where running as administrator (root) would give them:
  // otherwise the reason is told like any other.
  const bool may_gain_rights = !has_administrator_rights();
  result.mft_access_denied = mft.access_denied && may_gain_rights;
  if (!result.mft_access_denied) result.mft_not_used = std::move(mft.not_used);
  begin_progress_step(ProgressStep::Walk);
  result.tree = walk_tree(path, {}, options);
  result.method = ScanMethod::DirectoryWalk;
  result.provenance.root = from_native_lossy(result.tree.root_native_path());
  result.unreadable_for_rights = may_gain_rights && count_refused(result.tree) > 0;
  result.scan_time_ns = clock.elapsed_nanoseconds();
  return result;
}

}  // namespace zds
