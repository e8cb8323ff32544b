#include <utility>

#include "platform/file_time.h"
#include "platform/plain_file.h"
#include "platform/win32.h"

namespace zds {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

Result<PlainFile, OsError> PlainFile::open(const NativeString& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link, junction or placeholder itself instead of what it
  // stands for, so nothing is followed and no cloud file is fetched; the checks below refuse it.
  FileHandle handle(::CreateFileW(long_path_form(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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
