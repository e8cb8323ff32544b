#include <utility>

#include "platform/files.h"
#include "platform/win32.h"

namespace zds {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<NewFile, OsError> NewFile::create(const NativeString& path) {
  // DELETE too, so that a run that fails can remove the file by its handle (discard).
  FileHandle handle(::CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE | DELETE, SHARE_ALL, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return Failure{last_os_error()};
  // The volume's serial number and the file index, as a listing of its folder reports them.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return Failure{last_os_error()};
  const FileIdentity identity{info.dwVolumeSerialNumber,
                              std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}};
  return NewFile(std::move(handle), identity);
}

void NewFile::discard(const NativeString&) const noexcept {
  // By the handle: the file goes when the handle closes, whatever name it has by then, and
  // nothing else is ever removed.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  static_cast<void>(::SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition));
}

std::optional<OsError> NewFile::publish(const NativeString& path, const NativeString& target) const {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at the target. The file
  // stays open meanwhile; it shares deletion, which a rename needs.
  if (!::MoveFileExW(long_path_form(path).c_str(), long_path_form(target).c_str(), 0)) return last_os_error();
  return std::nullopt;
}

std::optional<OsError> check_new_file_path(const NativeString& path) {
  // The same form of the path as NewFile::create uses, so both meet the same answer. A missing
  // folder fails here already, with the code the creation would give (3, path not found).
  if (::GetFileAttributesW(long_path_form(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return os_error_from_code(ERROR_FILE_EXISTS);
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_FILE_NOT_FOUND) return os_error_from_code(static_cast<int>(code));
  return std::nullopt;
}

std::optional<std::string> NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle_.get(), bytes.data(), transfer_piece(bytes.size()), &written, nullptr)) {
      return error_text(last_os_error());
    }
    if (written == 0) return std::string(SHORT_WRITE_TEXT);
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

std::optional<std::string> NewFile::flush() {
  if (!::FlushFileBuffers(handle_.get())) return error_text(last_os_error());
  return std::nullopt;
}

Result<InputFile, OsError> InputFile::from_handle(FileHandle handle) {
  ::SetLastError(NO_ERROR);  // tells a failure from a type that is really unknown
  const DWORD type = ::GetFileType(handle.get());
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return Failure{last_os_error()};
  // A character device that answers GetConsoleMode is a console (CON); NUL and COM1 read plainly.
  DWORD mode = 0;
  const bool console = type == FILE_TYPE_CHAR && ::GetConsoleMode(handle.get(), &mode);
  return InputFile(std::move(handle), type == FILE_TYPE_PIPE, console);
}

Result<InputFile, OsError> InputFile::open(const NativeString& path) {
  // A named pipe without a server fails here at once (ERROR_FILE_NOT_FOUND or ERROR_PIPE_BUSY),
  // so opening never waits.
  FileHandle handle(::CreateFileW(long_path_form(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) return Failure{last_os_error()};
  return from_handle(std::move(handle));
}

Result<InputFile, OsError> InputFile::standard_input() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return Failure{os_error_from_code(ERROR_INVALID_HANDLE)};
  // A copy, so that closing the input file leaves the process's standard input in place.
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, in, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return Failure{last_os_error()};
  return from_handle(FileHandle(copy));
}

Result<std::uint64_t, OsError> InputFile::size() const {
  if (pipe_) return std::uint64_t{0};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_.get(), &size)) return Failure{last_os_error()};
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t, OsError> InputFile::read(char* buffer, std::size_t capacity) {
  DWORD got = 0;
  if (!::ReadFile(handle_.get(), buffer, transfer_piece(capacity), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe ends when the other side closes it; a pipe's server is always there, so the wait
    // for a writer that a Linux FIFO needs never arises.
    if (pipe_ && (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)) return std::size_t{0};
    return Failure{os_error_from_code(static_cast<int>(error))};
  }
  return static_cast<std::size_t>(got);
}

Result<NativeString, OsError> canonical_folder_path(const NativeString& path) {
  // Metadata access only; backup semantics let a folder be opened at all.
  const FileHandle folder(::CreateFileW(long_path_form(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Failure{last_os_error()};
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(folder.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Failure{last_os_error()};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Too small: the answer is the room needed, terminator included.
    buffer.assign(std::max<std::size_t>(length, buffer.size() * 2), L'\0');
  }
}

}  // namespace zds
