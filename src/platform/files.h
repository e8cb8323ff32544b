// Files the program writes (always created new, never replaced) and files it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_identity.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

// The error text of a write that made no progress.
inline constexpr const char* SHORT_WRITE_TEXT = "failed to write whole buffer";

// A file opened for writing that did not exist before. Move-only; closing happens on
// destruction. Failures are returned as the system's error text.
class NewFile {
 public:
  // Creates the file; fails when anything (file or folder) exists at the path. No folders are
  // created. Write access only; others may read, write or delete it meanwhile.
  static Result<NewFile, OsError> create(const NativeString& path);

  // Writes all bytes; a write that transfers nothing fails with SHORT_WRITE_TEXT.
  std::optional<std::string> write_all(std::string_view bytes);

  // Flushes the file's data to the storage device.
  std::optional<std::string> flush();

  // Closes the file; it stays on disk.
  void close() { handle_.reset(); }

  // Gives the file, created at `path`, the name `target` in the same folder, in one step that
  // fails (already exists) when anything is at `target`: whatever is there is never replaced.
  std::optional<OsError> publish(const NativeString& path, const NativeString& target) const;

  // Removes the file that `create` made at `path`, while it is still open, but only if `path`
  // still names this very file: whatever was put there since is left alone. Makes only calls a
  // signal handler may make (Linux), so an interruption may call it; errors are ignored.
  void discard(const NativeString& path) const noexcept;

  // Who the file is, in the form a scan of its folder identifies files (FileIdentity).
  FileIdentity identity() const { return identity_; }

 private:
  NewFile(FileHandle handle, FileIdentity identity) : handle_(std::move(handle)), identity_(identity) {}
  FileHandle handle_;
  FileIdentity identity_;
};

// Whether NewFile::create could make a file at `path` now: nothing exists there and its folder
// does. Otherwise the error the creation would meet (file exists; no such folder). Only a look:
// the creation still decides, since a file may appear between the two.
std::optional<OsError> check_new_file_path(const NativeString& path);

// An existing file opened for reading, sharing read, write and delete. Move-only. Opening never
// waits: a FIFO opens at once whether or not anything writes to it. A device opens too
// (/dev/null, NUL, a process substitution's /dev/fd/N), and never becomes the controlling
// terminal; a reader that wants none from a person asks is_terminal() and refuses it, and one
// that may meet a device that never ends (/dev/zero) stops at a limit of its own.
class InputFile {
 public:
  static Result<InputFile, OsError> open(const NativeString& path);

  // Standard input, on the same terms. The program's own standard input stays as it is.
  static Result<InputFile, OsError> standard_input();

  // Whether the file is a terminal (a Windows console), where a person would have to type it.
  bool is_terminal() const { return terminal_; }

  // The file's size in bytes; 0 for a pipe, whose size is unknown until it ends.
  Result<std::uint64_t, OsError> size() const;

  // Reads up to `capacity` bytes; 0 at the end of the file. A pipe ends when its last writer
  // closes it; one that nothing has opened for writing gets PIPE_WRITER_WAIT_MS for a writer to
  // turn up and then reads as empty. A writer that is there is waited for as long as it takes.
  Result<std::size_t, OsError> read(char* buffer, std::size_t capacity);

  // How long a pipe with no writer yet is given for one to open it.
  static constexpr int PIPE_WRITER_WAIT_MS = 2000;

 private:
  // Windows: the file behind a handle just opened, told a pipe or a console by its type.
  static Result<InputFile, OsError> from_handle(FileHandle handle);
  InputFile(FileHandle handle, bool pipe, bool terminal)
      : handle_(std::move(handle)), may_wait_for_writer_(pipe), pipe_(pipe), terminal_(terminal) {}
  FileHandle handle_;
  // A pipe from which nothing has been read and no writer seen yet. Linux's alone: a Windows
  // pipe's server is always there, so its reader never waits for a writer to turn up.
  [[maybe_unused]] bool may_wait_for_writer_;
  bool pipe_;
  bool terminal_;
};

// The folder's canonical path: the final path of an open handle in its extended-length DOS form
// on Windows (\\?\C:\Data), the resolved absolute path on Linux (/home/ann/data).
Result<NativeString, OsError> canonical_folder_path(const NativeString& path);

}  // namespace zds
