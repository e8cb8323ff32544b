#include "platform/folder_handle_win32.h"
// After windows.h (through the header above), which it needs.
#include <winternl.h>

#include <string>
#include <utility>

#include "platform/folder_handle.h"

namespace zds {

Result<FileHandle, OsError> open_relative(HANDLE folder, const NativeString& name, ACCESS_MASK access, ULONG options) {
  // A counted name of at most 32,767 UTF-16 units; the structure wants a buffer it may write to.
  if (name.size() > 0x7FFF) return Failure{os_error_from_code(ERROR_FILENAME_EXCED_RANGE)};
  std::wstring buffer = name;
  UNICODE_STRING object_name{};
  object_name.Length = static_cast<USHORT>(buffer.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = buffer.data();
  // No OBJ_CASE_INSENSITIVE: the name is exactly as the folder listed it, so where a folder holds
  // names that differ only in case, the one scanned is the one opened.
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, 0, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = ::NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, SHARE_ALL, FILE_OPEN,
                                         options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return Failure{os_error_from_code(static_cast<int>(::RtlNtStatusToDosError(status)))};
  return FileHandle(handle);
}

Result<FolderHandle, OsError> FolderHandle::open(const NativeString& path) {
  if (path.empty()) return Failure{os_error_from_code(ERROR_PATH_NOT_FOUND)};
  // Backup semantics is what lets CreateFileW open a folder at all. Links and junctions are
  // followed: the top of a scan is what its typed path leads to.
  FileHandle handle(::CreateFileW(long_path_form(path).c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return Failure{last_os_error()};
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle.get(), &data)) return Failure{last_os_error()};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure{os_error_from_code(ERROR_DIRECTORY)};
  return FolderHandle(std::move(handle));
}

Result<FolderHandle, OsError> FolderHandle::open_subfolder(const NativeString& name) const {
  if (!is_single_name(name)) return Failure{os_error_from_code(ERROR_INVALID_NAME)};
  auto handle = open_relative(handle_.get(), name, FOLDER_ACCESS, FILE_DIRECTORY_FILE);
  if (!handle) return Failure{handle.error()};
  // FILE_OPEN_REPARSE_POINT opened a junction or link itself rather than its target; it is
  // refused here, as is every other reparse point.
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle->get(), &data)) return Failure{last_os_error()};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Failure{os_error_from_code(ERROR_CANT_ACCESS_FILE)};
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure{os_error_from_code(ERROR_DIRECTORY)};
  return FolderHandle(std::move(*handle));
}

}  // namespace zds
