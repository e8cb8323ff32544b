// Folder checks and folder listings, the only file-system calls the directory walk makes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/column.h"
#include "platform/file_handle.h"
#include "platform/file_identity.h"
#include "platform/mount_table.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

// Which mount points a walk enters. A mount that shows the very folder it covers always: it hides
// nothing. With `cross` (--cross-mounts) every other mount too, but never the kernel's own file
// systems, which hold no disk space; on Windows, mounted-volume junctions. Shared by a walk's
// workers.
class MountRule {
 public:
  // `top`: the folder the walk starts from, whose mount namespace's table tells the mounts.
  explicit MountRule(bool cross = false, NativeString top = {}) : cross_(cross), top_(std::move(top)) {}
  bool crosses() const { return cross_; }

  // On Linux: whether the mount point reached through mount `mount_id` (0 when the kernel does
  // not tell it) on device `device` is entered. The mount table is read at the first call, so a
  // walk that meets no mount point never reads it.
  bool enters(std::uint64_t mount_id, std::uint64_t device) const;

 private:
  bool cross_;
  NativeString top_;
  mutable std::once_flag read_;
  mutable std::vector<MountEntry> table_;
};

// The entries of one folder listing, with what the walk needs and nothing more, in the order
// listed: their details in one array and their UTF-8 names back to back in one buffer. A folder
// of a hundred thousand entries then costs a few megabytes in two blocks rather than two strings
// per entry, and a walker that reuses one listing for every folder allocates nothing per entry.
class FolderListing {
 public:
  // Appends an entry whose UTF-8 name is `name` (parts that are not valid Unicode shown as
  // U+FFFD); `native_name` is its name as the OS gave it when that differs, else null. `size` is
  // a file's length and 0 for a folder; `on_disk` the space allocated to it, where known.
  // `modified` is in seconds since 1970, NO_TIME when the listing gave none.
  void add(std::string_view name, const NativeString* native_name, std::uint64_t size, std::int64_t modified,
           bool is_folder, std::uint64_t on_disk = 0);

  // Notes that the entry just added is neither a regular file nor a folder (a FIFO, a socket or a
  // device node), which exports that know the difference mark.
  void note_not_regular();

  // Notes that the entry just added is a file with several names, or a file or folder a walk
  // may reach through several mounts, and which one it is.
  void note_several_names(std::uint64_t device, std::uint64_t inode);
  // Notes the file id of the entry just added, for listings that give no link count: every file
  // of such a listing gets one (0 when unknown).
  void note_file_number(std::uint64_t number);
  // Notes the identity of the entry just added (a file), for a listing that wants identities.
  void note_identity(FileIdentity identity);

  // The mount points left out of the listing, by name (`native_name` as for add), and whether
  // each is a folder or a file bound over a file; and those entered, by index, with the mount and
  // device that their folders are on.
  struct SkippedMount {
    std::string name;
    NativeString native_name;  // empty when the name is valid Unicode
    bool is_folder;
  };
  void note_skipped_mount(std::string_view name, const NativeString* native_name, bool is_folder) {
    skipped_mounts_.push_back({std::string(name), native_name != nullptr ? *native_name : NativeString(), is_folder});
  }
  struct EnteredMount {
    std::size_t index;
    std::uint64_t mount_id;
    std::uint64_t device;
  };
  void note_entered_mount(std::uint64_t mount_id, std::uint64_t device) {
    entered_mounts_.push_back({details_.size() - 1, mount_id, device});
  }
  const std::vector<SkippedMount>& skipped_mounts() const { return skipped_mounts_; }
  const std::vector<EnteredMount>& entered_mounts() const { return entered_mounts_; }

  // Which mount points the listing enters: none when not set.
  void use_mount_rule(const MountRule* rule) { mount_rule_ = rule; }
  const MountRule* mount_rule() const { return mount_rule_; }

  // Whether the walk wants each file's identity (note_identity).
  void want_identities(bool wanted) { want_identities_ = wanted; }
  bool wants_identities() const { return want_identities_; }

  // Whether the walk wants each entry's owner (note_owner).
  void want_owners(bool wanted) { want_owners_ = wanted; }
  bool wants_owners() const { return want_owners_; }
  // Notes the owner of the entry just added: a uid's decimal text, a SID's text. Entries noted
  // without one have none.
  void note_owner(std::string_view owner_id);

  // Whether the walk wants each entry's space on disk where it costs a further query to learn.
  void want_disk_sizes(bool wanted) { want_disk_sizes_ = wanted; }
  bool wants_disk_sizes() const { return want_disk_sizes_; }

  std::size_t size() const { return details_.size(); }
  bool empty() const { return details_.size() == 0; }
  void clear();

  std::string_view name(std::size_t k) const {
    const std::uint32_t start = k == 0 ? 0 : details_[k - 1].name_end;
    return {names_.data() + start, details_[k].name_end - start};
  }
  // The name that opens the entry.
  NativeString native_name(std::size_t k) const;
  bool name_is_lossy(std::size_t k) const { return (details_[k].flags & LOSSY) != 0; }
  bool is_folder(std::size_t k) const { return (details_[k].flags & IS_FOLDER) != 0; }
  bool is_regular(std::size_t k) const { return (details_[k].flags & NOT_REGULAR) == 0; }
  std::uint64_t entry_size(std::size_t k) const { return details_[k].size; }
  std::int64_t modified(std::size_t k) const { return details_[k].modified; }
  std::uint64_t disk_size(std::size_t k) const { return details_[k].on_disk; }

  // The entries noted with several names (files; folders too where the walk crosses mounts), by
  // index into this listing, in listing order.
  struct SeveralNames {
    std::size_t index;
    std::uint64_t device;
    std::uint64_t inode;
  };
  const std::vector<SeveralNames>& several_names() const { return several_names_; }
  // Whether the listing gave a file number for every file, and the number of entry k (a file).
  bool has_file_numbers() const { return !file_numbers_.empty(); }
  std::uint64_t file_number(std::size_t k) const { return file_numbers_[k]; }
  // Whether some entry's identity was noted, and entry k's (all zeros where none was).
  bool has_identities() const { return !identities_.empty(); }
  FileIdentity identity(std::size_t k) const;
  // Whether some entry's owner was noted; entry k's owner as an index into owner_ids() (NO_SLOT
  // where none was). Neighbours mostly share an owner, so each distinct one is kept once.
  static constexpr std::uint32_t NO_SLOT = 0xFFFF'FFFF;
  bool has_owners() const { return !owner_slots_.empty(); }
  std::uint32_t owner_slot(std::size_t k) const { return k < owner_slots_.size() ? owner_slots_[k] : NO_SLOT; }
  const std::vector<std::string>& owner_ids() const { return owner_ids_; }

 private:
  static constexpr std::uint8_t IS_FOLDER = 1;
  static constexpr std::uint8_t LOSSY = 2;
  static constexpr std::uint8_t NOT_REGULAR = 4;
  // An entry's details, everything but its name, which ends at name_end in names_.
  struct EntryDetails {
    std::uint64_t size;
    std::uint64_t on_disk;
    std::int64_t modified;
    std::uint32_t name_end;
    std::uint8_t flags;
  };
  Column<EntryDetails> details_;
  Column<char> names_;
  std::vector<std::pair<std::size_t, NativeString>> native_names_;  // of the lossy entries, by index
  std::vector<SeveralNames> several_names_;
  Column<std::uint64_t> file_numbers_;  // by index, when the listing numbers its files
  Column<FileIdentity> identities_;     // by index, when the walk wants them
  Column<std::uint32_t> owner_slots_;   // by index, into owner_ids_, when the walk wants owners
  std::vector<std::string> owner_ids_;
  std::vector<SkippedMount> skipped_mounts_;
  std::vector<EnteredMount> entered_mounts_;
  const MountRule* mount_rule_ = nullptr;
  bool want_disk_sizes_ = false;
  bool want_identities_ = false;
  bool want_owners_ = false;
};

// A folder opened for listing. On Linux it may hold the folder's open descriptor, through which
// its subfolders are opened without resolving the whole path again (a walk down a deep chain
// would otherwise cost depth squared); on Windows, whose listing call takes a path, it is the
// path alone. Move-only.
class OpenFolder {
 public:
  explicit OpenFolder(NativeString path, FileHandle descriptor = FileHandle(), std::uint64_t device = 0,
                      std::uint64_t mount_id = 0) :
      path_(std::move(path)), descriptor_(std::move(descriptor)), device_(device), mount_id_(mount_id) {}

  // The path that reaches the folder: on Windows absolute and extended-length.
  const NativeString& path() const { return path_; }

  bool has_descriptor() const { return static_cast<bool>(descriptor_); }
  FileHandle::Native descriptor() const { return descriptor_.get(); }

  // Lets the descriptor go; subfolders are then opened by path.
  void close_descriptor() { descriptor_.reset(); }

  // On Linux the device and the mount of the folder (the mount 0 where the kernel does not tell
  // it). A subfolder shares its parent's unless the parent's listing found it on another mount
  // and entered it (set_mount), so no folder needs a query of its own to compare its entries
  // with. A bind mount of a folder of the same file system shares the device but not the mount.
  std::uint64_t device() const { return device_; }
  std::uint64_t mount_id() const { return mount_id_; }
  void set_mount(std::uint64_t mount_id, std::uint64_t device) {
    mount_id_ = mount_id;
    device_ = device;
  }

  // The space on disk of the folder itself, where opening it told (the walk's top folder).
  std::uint64_t own_disk_size() const { return own_disk_size_; }
  void set_own_disk_size(std::uint64_t bytes) { own_disk_size_ = bytes; }
  // The identity of the folder itself, where opening it told (the walk's top folder on Linux);
  // all zeros elsewhere.
  FileIdentity own_identity() const { return own_identity_; }
  void set_own_identity(FileIdentity identity) { own_identity_ = identity; }

 private:
  NativeString path_;
  FileHandle descriptor_;
  std::uint64_t device_ = 0;
  std::uint64_t mount_id_ = 0;
  std::uint64_t own_disk_size_ = 0;
  FileIdentity own_identity_;
};

// The form of a typed folder path through which everything below it is reached. On Windows the
// path is made absolute once and put in extended-length form (\\?\C:\..., \\?\UNC\...), so that
// the system's clean-up of ordinary paths (trailing dots and spaces dropped, 260 characters at
// most) never changes which file a name opens. On Linux the path as typed.
NativeString reachable_path(const NativeString& typed);

// True when the path, with links followed, names an existing folder we may query. Paths of any
// length are accepted.
bool is_accessible_directory(const NativeString& path);

// Opens the folder at `path` (the top of a walk, links followed as typed) for listing.
Result<OpenFolder, OsError> open_folder(const NativeString& path);

// Opens the subfolder `name` of an open folder for listing, never following a link.
Result<OpenFolder, OsError> open_subfolder(const OpenFolder& parent, const NativeString& name);

#ifdef _WIN32
// Whether a volume is mounted in any folder of the volume of drive `letter`, or that cannot be
// told: a read of that drive's MFT would then describe what the mounted volume hides.
bool may_have_mounted_folders(char letter);
#endif

// Lists the folder into `out` (appended), in the order the OS gives. Leaves out "." and "..",
// symbolic links and junctions (never followed), and every mount point that `out`'s mount rule
// does not enter (another file system, or a bind mount of this one), noting it by name. Returns
// an error when the listing is incomplete: it could not be started, it failed part-way, or an
// entry's details could not be read for any reason but its having vanished. What was read stays
// in `out` either way.
std::optional<OsError> list_folder(const OpenFolder& folder, FolderListing& out);

}  // namespace zds
