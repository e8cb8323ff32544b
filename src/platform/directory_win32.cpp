#include "platform/directory_win32.h"
#include "platform/file_time.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {
namespace {

constexpr DWORD NAME_SURROGATE_BIT = 0x20000000;  // the reparse tag of a link or junction
constexpr int MAX_FETCH_FAILURES = 16;            // a listing that keeps failing still ends

std::wstring search_pattern(const std::wstring& folder) { return join_path(folder, L"*"); }

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

void add_listed(const WIN32_FIND_DATAW& data, FolderListing& out) {
  if (is_dot_or_dot_dot(data.cFileName)) return;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (data.dwReserved0 & NAME_SURROGATE_BIT) != 0) {
    return;  // a symbolic link or junction: neither recorded nor followed
  }
  const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::uint64_t size = is_folder ? 0 : (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  const auto filetime = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  const std::uint32_t modified = modified_from_filetime(static_cast<std::int64_t>(filetime));
  const std::wstring_view native(data.cFileName);
  // Copied, not cast: wchar_t and char16_t are distinct types, which may not alias.
  thread_local std::u16string units;
  units.assign(native.begin(), native.end());
  if (auto name = utf16_to_utf8(units)) {
    out.add(*name, nullptr, size, modified, is_folder);
  } else {
    const NativeString native_name(native);
    out.add(utf16_to_utf8_lossy(units), &native_name, size, modified, is_folder);
  }
}

NativeString reachable_path(const NativeString& typed) { return extended_length_path(typed); }

bool is_accessible_directory(const NativeString& path) {
  if (path.empty()) return false;
  // Opening the path follows links and junctions to their target, which is what gets walked.
  const UniqueHandle handle(::CreateFileW(long_path_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<OpenFolder, OsError> open_folder(const NativeString& path) { return OpenFolder(reachable_path(path)); }

Result<OpenFolder, OsError> open_subfolder(const OpenFolder& parent, const NativeString& name) {
  return OpenFolder(join_path(parent.path(), name));
}

std::optional<OsError> list_folder(const OpenFolder& folder, FolderListing& out) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = search_pattern(folder.path());
  // No short names (FindExInfoBasic), and larger batches per call into the file system
  // (FIND_FIRST_EX_LARGE_FETCH): the same fields of each entry, in fewer round trips.
  const UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return last_os_error();
  bool have_entry = true;
  int failures = 0;
  std::optional<OsError> incomplete;
  for (;;) {
    if (have_entry) add_listed(data, out);
    if (::FindNextFileW(find.get(), &data)) {
      have_entry = true;
      failures = 0;
      continue;
    }
    const OsError error = last_os_error();
    if (error.kind == ErrorKind::NoMoreEntries) break;
    // A failed fetch leaves a hole in the listing, which is read on, but not forever.
    if (!incomplete) incomplete = error;
    have_entry = false;
    if (++failures == MAX_FETCH_FAILURES) break;
  }
  return incomplete;
}

}  // namespace zds
