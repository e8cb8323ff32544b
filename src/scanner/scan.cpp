#include "scanner/scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "model/progress.h"
#include "model/totals.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/owners.h"
#include "platform/files.h"
#include "platform/process_rights.h"
#include "platform/volume_root.h"
#include "scanner/mft/scan_mft.h"
#include "scanner/walk.h"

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

// Every name the volume's root shows through its mount must be among the names the MFT gives its
// root folder (which also holds the system files that drivers hide): a last check that what was
// read is what the mount shows.
bool root_names_agree(const NativeString& path, const EntryTree& tree, const std::vector<OwnFile>& own_files) {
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
    // The run's own files in the making were left out of the read; the listing still shows them.
    if (!listed.is_folder(k) && is_own_file(own_files, folder->path(), listed.native_name(k))) continue;
    const bool known = std::binary_search(mft_names.begin(), mft_names.end(), listed.name(k));
    if (listed.name_is_lossy(k) || !known) return false;
  }
  return true;
}

MftAttempt try_mft(const NativeString& path, const ScanOptions& options, ProgressCounters& progress) {
  auto root = open_volume_root(path, options.cross_mounts);
  if (!root) {
    const auto& os = root.error().os;
    if (!os) return {};
    return {std::nullopt, os->kind == ErrorKind::AccessDenied, error_text(*os)};
  }
  RawVolumeSource volume(std::move(root->device));
  begin_progress_step(progress, ProgressStep::MftRead);
  const SymlinkForms symlinks =
      root->interix_symlinks ? SymlinkForms::NameSurrogatesAndInterix : SymlinkForms::NameSurrogates;
  const MftIdentities form =
      root->windows_identities ? MftIdentities{} : MftIdentities{MftIdentities::Form::LinuxDriver, root->device_number};
  std::optional<MftIdentities> identities;
  if (options.keep_identities) identities = form;
  std::vector<FileIdentity> own_identities;
  for (const OwnFile& own : options.own_files) own_identities.push_back(own.identity);
  const bool owners = options.keep_owners || options.keep_cheap_owners;
  MftAttempt attempt = from_mft_result(scan_mft_volume(volume, root->root_name, symlinks, options.sizes, identities,
                                                       &progress, owners, {form, own_identities}));
  attempt.volume = std::move(root->device_name);
  if (attempt.tree && root->check_root_names && !root_names_agree(path, *attempt.tree, options.own_files)) {
    attempt.tree.reset();
    attempt.not_used = "the volume's root holds other names than the mount shows";
  }
  return attempt;
}

// Names each distinct owner once: a scan of millions of files has a handful.
void name_owners(EntryTree& tree) {
  OwnerTable& owners = tree.owners();
  for (std::uint32_t owner = 0; owner < owners.size(); ++owner) owners.set_name(owner, account_name(owners.id(owner)));
}

// The scanned folder in one form however it was typed: its canonical path, or the path through
// which the scan reached it when that cannot be had (the folder is gone).
std::string root_of(const EntryTree& tree, const NativeString& typed) {
  const NativeString reached = tree.root_native_path().empty() ? reachable_path(typed) : tree.root_native_path();
  const auto canonical = canonical_folder_path(reached);
  return root_form(native_bytes(canonical ? *canonical : reached));
}

}  // namespace

ScanResult scan(const NativeString& path, const ScanOptions& options) {
  const Stopwatch clock;
  ScanResult result;
  ProgressCounters unwatched;
  ProgressCounters& progress = options.progress != nullptr ? *options.progress : unwatched;
  const ProgressStepScope step(progress, ProgressStep::Walk);
  MftAttempt mft = options.exclude.empty() ? try_mft(path, options, progress) : MftAttempt{};
  if (mft.tree) {
    result.tree = std::move(*mft.tree);
    // Files below the root are opened (by the duplicate finder) through the root's reachable
    // form, which on Windows keeps names ending in a dot or a space intact.
    result.tree.set_root_native_path(reachable_path(path));
    result.provenance.root = root_of(result.tree, path);
    keep_real_root_name(result.tree, path);
    result.method = ScanMethod::Mft;
    result.provenance.volume = std::move(mft.volume);
    name_owners(result.tree);
    result.scan_time_ns = clock.elapsed_nanoseconds();
    return result;
  }
  // A refusal is for lack of rights only where running as administrator (root) would give them:
  // otherwise the reason is told like any other.
  const bool may_gain_rights = !has_administrator_rights();
  result.mft_access_denied = mft.access_denied && may_gain_rights;
  if (!result.mft_access_denied) result.mft_not_used = std::move(mft.not_used);
  begin_progress_step(progress, ProgressStep::Walk);
  result.tree = walk_tree(path, {}, options);
  result.method = ScanMethod::DirectoryWalk;
  result.provenance.root = root_of(result.tree, path);
  result.unreadable_for_rights = may_gain_rights && count_refused(result.tree) > 0;
  name_owners(result.tree);
  result.scan_time_ns = clock.elapsed_nanoseconds();
  return result;
}

}  // namespace zds
