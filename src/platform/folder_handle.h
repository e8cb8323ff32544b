// Folders held open so that what lies below them is opened by name, one component at a time,
// relative to the folder above, rather than by a whole path.
//
// A whole path is resolved again at every open: each folder on the way may have been replaced by
// a symbolic link or a junction since the scan (by anyone who can write to its parent), and the
// open would follow it out of the scanned tree; a path longer than the system takes in one call
// cannot be opened at all. Opening each folder inside the one above, never following a link,
// keeps every open inside the folders that were really held, at any depth.
#pragma once

#include <utility>

#include "platform/file_handle.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

// An open folder, through which its subfolders and files are opened by name. Move-only; closed
// on destruction.
class FolderHandle {
 public:
  // Opens the folder at `path`, links followed as typed (the top of a scan is what the path leads
  // to). Paths of any length are accepted.
  static Result<FolderHandle, OsError> open(const NativeString& path);

  // Opens the subfolder `name`, a single name, never what a symbolic link, junction or other
  // reparse point stands for: such a name, or one that is no folder, fails the open.
  Result<FolderHandle, OsError> open_subfolder(const NativeString& name) const;

  // The descriptor (Linux) or handle (Windows), for the platform layer's relative opens.
  FileHandle::Native native() const { return handle_.get(); }

 private:
  explicit FolderHandle(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// True when `name` is one name that opens something inside a folder: not empty, not "." or "..",
// without a separator or a NUL (which would end it early) and, on Windows, without the colon
// that names a stream. The names of a scan are all such names; anything else is refused rather
// than let an open leave the folder.
inline bool is_single_name(const NativeString& name) {
  if (name.empty() || name == NativeString(1, '.') || name == NativeString(2, '.')) return false;
  for (const NativeChar c : name) {
    if (c == '/' || c == '\0') return false;
    if (PATH_SEPARATOR == '\\' && (c == '\\' || c == ':')) return false;
  }
  return true;
}

}  // namespace zds
