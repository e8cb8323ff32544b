/*
 * Checks, against values worked out by hand, how Windows directory records become entries of a
 * FolderListing, how raw record buffers are decoded, how system error codes map to error kinds,
 * and how files work beyond the usual path limit. The ListingRecords tests touch no disk: they
 * build a ListingRecord, or the raw bytes of several, and pass it to add_listed or
 * decode_listing_records. The last two tests make real folders under scratch_path, where the order
 * of opening, deleting and closing matters, and remove them at the end.
 */
#include <gtest/gtest.h>

#include "scratch.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory_win32.h"
#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace zds {
namespace {

ListingRecord record(const wchar_t* name, DWORD attributes, DWORD reparse_tag = 0) {
  ListingRecord data;
  data.name = name;
  data.attributes = attributes;
  data.reparse_tag = reparse_tag;
  return data;
}

const NativeString FOLDER_PATH = L"\\\\?\\Z:\\tmp";

TEST(ListingRecords, LinksAndJunctionsAreSkippedOtherReparsePointsKept) {
  // Bit 0x20000000 marks a tag as a name surrogate, one that stands for another named object. Both
  // 0xA tags carry it, while 0x9000001A and 0x80000013 do not, so the table covers both sorts.
  constexpr DWORD SYMLINK = 0xA000000C;
  constexpr DWORD MOUNT_POINT = 0xA0000003;  // junctions and mounted volumes
  constexpr DWORD CLOUD = 0x9000001A;        // a placeholder of a file kept elsewhere
  constexpr DWORD DEDUP = 0x80000013;
  const DWORD reparse_dir = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  struct Case {
    ListingRecord data;
    bool kept;
    bool folder;
  };
  // "..." is an ordinary name, so a check for a leading dot or two would wrongly drop it. The
  // folder column of a skipped case is not compared, as there is no entry to ask.
  const Case cases[] = {
      {record(L".", FILE_ATTRIBUTE_DIRECTORY), false, true},
      {record(L"..", FILE_ATTRIBUTE_DIRECTORY), false, true},
      {record(L"...", FILE_ATTRIBUTE_DIRECTORY), true, true},
      {record(L"junction", reparse_dir, MOUNT_POINT), false, true},
      {record(L"dirlink", reparse_dir, SYMLINK), false, true},
      {record(L"filelink", FILE_ATTRIBUTE_REPARSE_POINT, SYMLINK), false, false},
      {record(L"cloud", FILE_ATTRIBUTE_REPARSE_POINT, CLOUD), true, false},
      {record(L"clouddir", reparse_dir, CLOUD), true, true},
      {record(L"dedup", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, DEDUP), true, false},
      // The tag means something only with the reparse-point attribute.
      {record(L"plain", FILE_ATTRIBUTE_ARCHIVE, SYMLINK), true, false},
  };
  for (const Case& c : cases) {
    FolderListing out;
    add_listed(c.data, FOLDER_PATH, out);
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u) << from_native_lossy(NativeString(c.data.name));
    if (c.kept) {
      EXPECT_EQ(out.is_folder(0), c.folder);
    }
  }
}

TEST(ListingRecords, SizesTimeIdAndNameComeFromTheRecord) {
  ListingRecord file = record(L"big\u00E4", FILE_ATTRIBUTE_ARCHIVE);
  // Both sizes need more than 32 bits: cut to the low half, the length would read 5 and the
  // allocation 0.
  file.end_of_file = (2ull << 32) + 5;
  file.allocation = 3ull << 32;
  file.file_id = 0x1234'5678'9abcull;
  file.last_write = FILETIME_UNIX_EPOCH + 1'700'000'000ll * 10'000'000ll;
  ListingRecord folder = record(L"dir", FILE_ATTRIBUTE_DIRECTORY);
  folder.end_of_file = 4096;  // folders count no length of their own
  folder.file_id = 77;        // and are never hard links
  // One tick of 100 ns after the start of 1601. The expected -11,644,473,600 is rounded down;
  // dividing the negative distance from 1970 towards zero would give -11,644,473,599.
  folder.last_write = 1;      // 1601, kept as it is

  FolderListing out;
  // Added first, so the folder is entry 0 and the file entry 1 in the checks below.
  add_listed(folder, FOLDER_PATH, out);
  add_listed(file, FOLDER_PATH, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.entry_size(1), (2ull << 32) + 5);
  EXPECT_EQ(out.disk_size(1), 3ull << 32);
  EXPECT_EQ(out.modified(1), 1'700'000'000);
  EXPECT_EQ(out.name(1), "big\xC3\xA4");
  EXPECT_EQ(out.native_name(1), L"big\u00E4");
  EXPECT_FALSE(out.name_is_lossy(1));
  ASSERT_TRUE(out.has_file_numbers());
  EXPECT_EQ(out.file_number(1), 0x1234'5678'9abcull);
  EXPECT_EQ(out.entry_size(0), 0u);
  EXPECT_EQ(out.modified(0), -11'644'473'600);
  EXPECT_TRUE(out.is_folder(0));
}

TEST(ListingRecords, ANameWithAnUnpairedSurrogateKeepsItsNativeForm) {
  std::wstring name = L"x";
  name.push_back(static_cast<wchar_t>(0xDC00));
  FolderListing out;
  add_listed(record(name.c_str(), FILE_ATTRIBUTE_ARCHIVE), FOLDER_PATH, out);
  ASSERT_EQ(out.size(), 1u);
  // The three bytes are U+FFFD in UTF-8, which replaces the surrogate; only the native name can
  // still lead back to the file.
  EXPECT_EQ(out.name(0), "x\xEF\xBF\xBD");
  EXPECT_EQ(out.native_name(0), name);
  EXPECT_TRUE(out.name_is_lossy(0));
}

// Lays out records as the system does: each at an 8-byte boundary after the previous one.
std::vector<std::byte> buffer_of(const std::vector<std::pair<std::wstring, std::uint64_t>>& entries) {
  std::vector<std::byte> buffer;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, id] = entries[i];
    const std::size_t start = buffer.size();
    // The fixed part takes 104 bytes, so "first" needs 104 + 10 = 114, rounded up to 120.
    const std::size_t length = (offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + name.size() * 2 + 7) / 8 * 8;
    buffer.resize(start + length);
    FILE_ID_BOTH_DIR_INFO info{};
    // The offset counts from the start of this record, and 0 marks the last one.
    info.NextEntryOffset = i + 1 == entries.size() ? 0 : static_cast<DWORD>(length);
    // Counted in bytes, not characters; the name has no terminator.
    info.FileNameLength = static_cast<DWORD>(name.size() * 2);
    info.FileId.QuadPart = static_cast<LONGLONG>(id);
    info.EndOfFile.QuadPart = 10;
    // Stops at FileName: sizeof would add its one-element array and padding, too much for a record
    // with an empty name.
    std::memcpy(buffer.data() + start, &info, offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
    std::memcpy(buffer.data() + start + offsetof(FILE_ID_BOTH_DIR_INFO, FileName), name.data(), name.size() * 2);
  }
  return buffer;
}

TEST(ListingRecords, BuffersAreDecodedRecordByRecordAndNeverPastTheirEnd) {
  const std::vector<std::byte> buffer = buffer_of({{L"first", 5}, {L"second name", 6}, {L"3", 7}});
  std::vector<std::pair<std::wstring, std::uint64_t>> seen;
  const auto take = [&](const ListingRecord& r) { seen.emplace_back(std::wstring(r.name), r.file_id); };
  decode_listing_records(buffer, take);
  EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, std::uint64_t>>{{L"first", 5}, {L"second name", 6}, {L"3", 7}}));
  // Cut inside the last record's name: the records before it are read, the cut one is not.
  seen.clear();
  // The records take 120, 128 and 112 bytes. Without the last 8, the span ends at 352, just where
  // the third name would begin (248 + 104).
  decode_listing_records(std::span(buffer).first(buffer.size() - 8), take);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Win32Errors, AMissingFolderShareOrServerIsNotFound) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME}) {
    EXPECT_EQ(os_error_from_code(code).kind, ErrorKind::NotFound) << code;
  }
  EXPECT_EQ(os_error_from_code(ERROR_ACCESS_DENIED).kind, ErrorKind::AccessDenied);
  // A malformed name is not reported as a missing one.
  EXPECT_EQ(os_error_from_code(ERROR_INVALID_NAME).kind, ErrorKind::Other);
}

TEST(FolderListingWin32, AFolderDeletedBeforeItIsListedIsNotFound) {
  // The walk then counts it as empty, as on Linux, rather than as unreadable.
  const std::filesystem::path root = scratch_path("zds-gone");
  std::filesystem::create_directories(root / "gone");
  const auto top = open_folder(root.native());
  ASSERT_TRUE(top);
  // Opened before the removal, so that the failure comes from list_folder and not from the open.
  const auto sub = open_subfolder(top.value(), L"gone");
  ASSERT_TRUE(sub);
  std::filesystem::remove(root / "gone");
  FolderListing listed;
  const auto error = list_folder(sub.value(), listed);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::NotFound) << error->code;
  EXPECT_TRUE(listed.empty());
  std::filesystem::remove_all(root);
}

TEST(FilesWin32, ReportAndSnapshotFilesWorkPastMaxPath) {
  // A folder path of about 300 characters, made level by level through the extended-length form.
  std::vector<std::wstring> levels{scratch_path("zds-long-files").native()};
  ASSERT_TRUE(::CreateDirectoryW(levels.back().c_str(), nullptr));
  // Each level adds 41 characters, so the last path has 300 to 340, while each single name stays
  // short enough for the file system.
  while (levels.back().size() < 300) {
    levels.push_back(levels.back() + L"\\" + std::wstring(40, L'd'));
    ASSERT_TRUE(::CreateDirectoryW(extended_length_path(levels.back()).c_str(), nullptr));
  }
  const std::wstring file = levels.back() + L"\\report.txt";
  // The look before the scan meets what the creation meets: room for the file, then the file.
  EXPECT_FALSE(check_new_file_path(file));
  {
    // The inner block destroys the writer before the path is checked again and opened for reading.
    auto created = NewFile::create(file);
    ASSERT_TRUE(created) << error_text(created.error());
    EXPECT_FALSE(created->write_all("hello"));
  }
  const auto taken = check_new_file_path(file);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, ErrorKind::AlreadyExists);
  {
    auto opened = InputFile::open(file);
    ASSERT_TRUE(opened) << error_text(opened.error());
    char buffer[16] = {};
    const auto got = opened->read(buffer, sizeof buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, *got), "hello");
  }
  EXPECT_TRUE(::DeleteFileW(extended_length_path(file).c_str()));
  // Deepest first, because RemoveDirectoryW removes only empty folders.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) ::RemoveDirectoryW(extended_length_path(*it).c_str());
}

}  // namespace
}  // namespace zds
