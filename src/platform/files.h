// Files the program writes (always created new, never replaced) and files it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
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

 private:
  explicit NewFile(FileHandle::Native handle) : handle_(handle) {}
  FileHandle handle_;
};

// Hands the pieces of a text to a sink; returns false when the sink refused one (and stops).
using TextSink = std::function<bool(std::string_view)>;
using PieceWriter = std::function<bool(const TextSink& sink)>;

// The create-new rule in one piece: creates the file (never replacing anything), writes every
// piece `write` produces, flushes to the storage device and closes. Returns the system's error
// text on failure; a file created but not completely written stays as it is.
std::optional<std::string> write_new_file_in_pieces(const NativeString& path, const PieceWriter& write);

// An existing file opened for reading, sharing read, write and delete. Move-only.
class InputFile {
 public:
  static Result<InputFile, OsError> open(const NativeString& path);


  // The file's size in bytes.
  Result<std::uint64_t, OsError> size() const;

  // Reads up to `capacity` bytes; 0 at the end of the file.
  Result<std::size_t, OsError> read(char* buffer, std::size_t capacity);

 private:
  explicit InputFile(FileHandle::Native handle) : handle_(handle) {}
  FileHandle handle_;
};

// The folder's canonical path: the final path of an open handle in its extended-length DOS form
// on Windows (\\?\C:\Data), the resolved absolute path on Linux (/home/ann/data).
Result<NativeString, OsError> canonical_folder_path(const NativeString& path);

// The current time as whole seconds since 1970-01-01 UTC (0 for earlier clocks).
std::uint64_t unix_time_now();

}  // namespace zds
