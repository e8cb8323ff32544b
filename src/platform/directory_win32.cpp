#include "platform/directory_win32.h"

#include <cstring>
#include <vector>

#include "platform/file_time.h"
#include "platform/owners.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {
namespace {

constexpr DWORD NAME_SURROGATE_BIT = 0x20000000;  // the reparse tag of a link or junction
constexpr DWORD MOUNT_POINT_TAG = 0xA0000003;     // IO_REPARSE_TAG_MOUNT_POINT: a junction or a mounted volume
constexpr int MAX_FETCH_FAILURES = 16;            // a listing that keeps failing still ends
// Large enough for hundreds of entries per call; servers cap a reply at 64 KiB.
constexpr std::size_t LISTING_BUFFER_BYTES = 64 * 1024;

bool is_dot_or_dot_dot(std::wstring_view name) { return name == L"." || name == L".."; }

template <class T>
T field_at(std::span<const std::byte> record, std::size_t offset) {
  T value{};
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// The space a compressed or sparse file takes, which the listing's allocation size does not
// tell (it counts the clusters the file would take uncompressed); the listing's figure when the
// question fails.
std::uint64_t compressed_size(const NativeString& path, std::uint64_t fallback) {
  DWORD high = 0;
  const DWORD low = ::GetCompressedFileSizeW(long_path_form(path).c_str(), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return fallback;
  return (std::uint64_t{high} << 32) | low;
}

// The volume mounted at `path` (a folder that is a junction), named by a number drawn from its
// GUID path; none when it is an ordinary junction to a folder.
std::optional<std::uint64_t> mounted_volume_at(const NativeString& path) {
  wchar_t volume[64] = {};
  if (!::GetVolumeNameForVolumeMountPointW((long_path_form(path) + L"\\").c_str(), volume, 64)) return std::nullopt;
  // FNV-1a over the GUID path; never 0, which stands for the walk's top volume.
  std::uint64_t key = 14695981039346656037ull;
  for (const wchar_t* c = volume; *c != L'\0'; ++c) key = (key ^ static_cast<std::uint16_t>(*c)) * 1099511628211ull;
  return key | 1;
}

}  // namespace

void decode_listing_records(std::span<const std::byte> buffer, const std::function<void(const ListingRecord&)>& take) {
  constexpr std::size_t name_at = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  std::size_t at = 0;
  for (;;) {
    if (buffer.size() - at < name_at) return;
    const std::span<const std::byte> record = buffer.subspan(at);
    const auto name_bytes = field_at<DWORD>(record, offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength));
    if (record.size() - name_at < name_bytes) return;
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), record.data() + name_at, name.size() * sizeof(wchar_t));
    ListingRecord decoded;
    decoded.name = name;
    decoded.attributes = field_at<DWORD>(record, offsetof(FILE_ID_BOTH_DIR_INFO, FileAttributes));
    decoded.reparse_tag = field_at<DWORD>(record, offsetof(FILE_ID_BOTH_DIR_INFO, EaSize));
    decoded.end_of_file = field_at<std::uint64_t>(record, offsetof(FILE_ID_BOTH_DIR_INFO, EndOfFile));
    decoded.allocation = field_at<std::uint64_t>(record, offsetof(FILE_ID_BOTH_DIR_INFO, AllocationSize));
    decoded.last_write = field_at<std::int64_t>(record, offsetof(FILE_ID_BOTH_DIR_INFO, LastWriteTime));
    decoded.file_id = field_at<std::uint64_t>(record, offsetof(FILE_ID_BOTH_DIR_INFO, FileId));
    take(decoded);
    const auto next = field_at<DWORD>(record, offsetof(FILE_ID_BOTH_DIR_INFO, NextEntryOffset));
    if (next == 0 || next > record.size()) return;
    at += next;
  }
}

void add_listed(const ListingRecord& record, const NativeString& folder, FolderListing& out, std::uint64_t volume) {
  if (is_dot_or_dot_dot(record.name)) return;
  const bool is_folder = (record.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::optional<std::uint64_t> entered_volume;
  if ((record.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (record.reparse_tag & NAME_SURROGATE_BIT) != 0) {
    // A symbolic link or junction is neither recorded nor followed; a mounted volume is a mount
    // point, followed only when the walk crosses mounts and otherwise named as skipped.
    if (!is_folder || record.reparse_tag != MOUNT_POINT_TAG || out.mount_rule() == nullptr) return;
    entered_volume = mounted_volume_at(join_path(folder, NativeString(record.name)));
    if (!entered_volume) return;
    if (!out.mount_rule()->crosses()) {
      const std::u16string units(record.name.begin(), record.name.end());
      const NativeString native_name(record.name);
      const bool lossy = !utf16_to_utf8(units).has_value();
      out.note_skipped_mount(utf16_to_utf8_lossy(units), lossy ? &native_name : nullptr, true);
      return;
    }
  }
  const std::uint64_t size = is_folder ? 0 : record.end_of_file;
  std::uint64_t on_disk = record.allocation;
  if (!is_folder && out.wants_disk_sizes() &&
      (record.attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE)) != 0) {
    on_disk = compressed_size(join_path(folder, NativeString(record.name)), on_disk);
  }
  const std::int64_t modified = modified_from_filetime(record.last_write);
  // Each UTF-16 unit copied as a value: wchar_t and char16_t are distinct types.
  const std::u16string units(record.name.begin(), record.name.end());
  if (auto name = utf16_to_utf8(units)) {
    out.add(*name, nullptr, size, modified, is_folder, on_disk);
  } else {
    const NativeString native_name(record.name);
    out.add(utf16_to_utf8_lossy(units), &native_name, size, modified, is_folder, on_disk);
  }
  if (entered_volume) out.note_entered_mount(0, *entered_volume);
  if (is_folder) return;
  if (volume == 0) {
    out.note_file_number(record.file_id);
  } else {
    // File ids are unique on one volume only: on another, the volume goes with the id.
    out.note_file_number(0);
    out.note_several_names(volume, record.file_id);
  }
}

bool may_have_mounted_folders(char letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  wchar_t volume[64] = {};
  if (!::GetVolumeNameForVolumeMountPointW(root, volume, 64)) return true;
  wchar_t mounted[MAX_PATH] = {};
  const HANDLE search = ::FindFirstVolumeMountPointW(volume, mounted, MAX_PATH);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_NO_MORE_FILES;
  ::FindVolumeMountPointClose(search);
  return true;
}

NativeString reachable_path(const NativeString& typed) { return extended_length_path(typed); }

bool is_accessible_directory(const NativeString& path) {
  if (path.empty()) return false;
  // Opening the path follows links and junctions to their target, which is what gets walked.
  const FileHandle handle(::CreateFileW(long_path_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<OpenFolder, OsError> open_folder(const NativeString& path) { return OpenFolder(reachable_path(path)); }

Result<OpenFolder, OsError> open_subfolder(const OpenFolder& parent, const NativeString& name) {
  return OpenFolder(join_path(parent.path(), name), FileHandle(), parent.device(), parent.mount_id());
}

// Lists through a handle of the folder: each call returns a buffer of records that carry the
// file id and allocation size beside the name, length and time, which the find calls leave out.
std::optional<OsError> list_folder(const OpenFolder& folder, FolderListing& out) {
  const FileHandle handle(::CreateFileW(folder.path().c_str(), FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return last_os_error();
  thread_local std::vector<std::byte> buffer(LISTING_BUFFER_BYTES);
  // A file's identity is its volume's serial number and its file id, as an open handle of it
  // reports them (GetFileInformationByHandle), so that whoever opens it later can compare.
  std::uint64_t serial = 0;
  if (out.wants_identities()) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle.get(), &info)) serial = info.dwVolumeSerialNumber;
  }
  const auto take = [&](const ListingRecord& record) {
    const std::size_t before = out.size();
    add_listed(record, folder.path(), out, folder.device());
    if (out.wants_identities() && out.size() > before && !out.is_folder(before)) {
      out.note_identity({serial, record.file_id});
    }
    // The listing does not carry owners: each file is opened once more for its own.
    if (out.wants_owners() && out.size() > before && !out.is_folder(before)) {
      if (auto owner = file_owner_id(join_path(folder.path(), NativeString(record.name)))) out.note_owner(*owner);
    }
  };
  int failures = 0;
  std::optional<OsError> incomplete;
  for (;;) {
    if (::GetFileInformationByHandleEx(handle.get(), FileIdBothDirectoryInfo, buffer.data(),
                                       static_cast<DWORD>(buffer.size()))) {
      decode_listing_records(buffer, take);
      failures = 0;
      continue;
    }
    const OsError error = last_os_error();
    if (error.kind == ErrorKind::NoMoreEntries) break;
    // A failed call leaves a hole in the listing, which is read on, but not forever.
    if (!incomplete) incomplete = error;
    if (++failures == MAX_FETCH_FAILURES) break;
  }
  return incomplete;
}

}  // namespace zds
