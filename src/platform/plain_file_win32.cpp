#include <utility>

#include "platform/file_time.h"
#include "platform/folder_handle_win32.h"
#include "platform/plain_file.h"
#include "platform/win32.h"

namespace zds {
namespace {

WriteTime write_time_from(const FILETIME& time) {
  const std::uint64_t ticks = filetime_ticks(time.dwHighDateTime, time.dwLowDateTime);
  return {static_cast<std::int64_t>(ticks / FILETIME_TICKS_PER_SECOND),
          static_cast<std::uint32_t>(ticks % FILETIME_TICKS_PER_SECOND * 100)};
}

Result<BY_HANDLE_FILE_INFORMATION, OsError> query(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file, &data)) return Failure{last_os_error()};
  return data;
}

PlainFileInfo info_from(const BY_HANDLE_FILE_INFORMATION& data) {
  PlainFileInfo info;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.modified = write_time_from(data.ftLastWriteTime);
  info.identity = {data.dwVolumeSerialNumber, (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
  return info;
}

}  // namespace

Result<PlainFile, OsError> PlainFile::checked(FileHandle handle) {
  if (!handle) return Failure{last_os_error()};
  const auto data = query(handle.get());
  if (!data) return Failure{data.error()};
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure{os_error_from_code(ERROR_DIRECTORY)};
  }
  // Every reparse point is refused, not only the name surrogates: a deduplicated or cloud file
  // has no plain contents of its own to compare.
  if ((data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Failure{os_error_from_code(ERROR_CANT_ACCESS_FILE)};
  }
  return PlainFile(std::move(handle), info_from(*data));
}

Result<PlainFile, OsError> PlainFile::open_in(const FolderHandle& folder, const NativeString& name) {
  if (!is_single_name(name)) return Failure{os_error_from_code(ERROR_INVALID_NAME)};
  // What CreateFileW asks for GENERIC_READ and a sequential scan. FILE_NON_DIRECTORY_FILE fails a
  // folder at once; FILE_OPEN_REPARSE_POINT (open_relative's) opens a link, junction or
  // placeholder itself instead of what it stands for, so nothing is followed and no cloud file is
  // fetched, and checked() refuses it.
  auto handle = open_relative(folder.native(), name, FILE_GENERIC_READ, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
  if (!handle) return Failure{handle.error()};
  return checked(std::move(*handle));
}

std::optional<Result<PlainFile, OsError>> PlainFile::open_beneath(const FolderHandle&, const NativeString&) {
  // NtCreateFile follows a junction met in a folder of a longer name, whatever its options: only
  // one name at a time keeps every folder on the way checked.
  return std::nullopt;
}

Result<PlainFileInfo, OsError> PlainFile::query_info() const {
  const auto data = query(handle_.get());
  if (!data) return Failure{data.error()};
  return info_from(*data);
}

Result<std::size_t, OsError> PlainFile::read(char* buffer, std::size_t capacity) {
  DWORD got = 0;
  if (!::ReadFile(handle_.get(), buffer, transfer_piece(capacity), &got, nullptr)) return Failure{last_os_error()};
  return static_cast<std::size_t>(got);
}

}  // namespace zds
