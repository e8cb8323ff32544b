// Plain files opened for reading without ever following a link, for the duplicate finder.
//
// The kind of file is checked on the open handle, not on the path before opening it: a check of
// the path leaves a moment in which the path can be swapped for a symbolic link or junction, and
// the open would then follow it. Opening the name itself (O_NOFOLLOW; FILE_OPEN_REPARSE_POINT)
// and asking the handle what it is closes that window. Opening it by name inside a folder held
// open (folder_handle.h) keeps the folders above it from being swapped as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/file_handle.h"
#include "platform/file_identity.h"
#include "platform/folder_handle.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

// A last-write time at the file system's full precision (100 ns on Windows, 1 ns on Linux), so
// that a write within the same second is still seen. Only ever compared for equality.
struct WriteTime {
  std::int64_t seconds = 0;  // since the platform's own epoch (1601 on Windows, 1970 on Linux)
  std::uint32_t nanoseconds = 0;
  bool operator==(const WriteTime&) const = default;
};

struct PlainFileInfo {
  std::uint64_t size = 0;
  WriteTime modified;
  FileIdentity identity;
};

// A plain file opened for reading, sharing read, write and delete. Move-only; closed on
// destruction.
class PlainFile {
 public:
  // Opens the file `name`, a single name, inside the open folder: the name itself, never what a
  // symbolic link, junction or other reparse point points to. Fails unless the open handle is a
  // plain file: folders, links, reparse points of any kind (deduplicated or cloud-placeholder
  // files too), devices, pipes and sockets are refused.
  static Result<PlainFile, OsError> open_in(const FolderHandle& folder, const NativeString& name);

  // Opens the file at `relative` below the open folder (single names joined by '/'), by the same
  // rules and refusing a link in every folder on the way too, in one call where the system has
  // one (Linux's openat2 with RESOLVE_NO_SYMLINKS). Nothing where it cannot be done in one call
  // (an older kernel, Windows, a path too long for one call): the caller then opens one folder
  // at a time.
  static std::optional<Result<PlainFile, OsError>> open_beneath(const FolderHandle& folder,
                                                                const NativeString& relative);

  // Size, last-write time and identity, as the open handle reported them when it was checked.
  const PlainFileInfo& info_at_open() const { return info_at_open_; }

  // Size, last-write time and identity, asked of the open handle now.
  Result<PlainFileInfo, OsError> query_info() const;

  // Reads up to `capacity` bytes from the current position; 0 at the end of the file.
  Result<std::size_t, OsError> read(char* buffer, std::size_t capacity);

 private:
  // The file for an open handle (an invalid one: the error of the open just failed), if it is a
  // plain file.
  static Result<PlainFile, OsError> checked(FileHandle handle);
  PlainFile(FileHandle handle, const PlainFileInfo& info) : handle_(std::move(handle)), info_at_open_(info) {}
  FileHandle handle_;
  PlainFileInfo info_at_open_;
};

}  // namespace zds
