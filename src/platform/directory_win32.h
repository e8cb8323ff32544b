// Windows side of folder listings, exposed for tests that feed it crafted listing records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/directory.h"
#include "platform/win32.h"

namespace zds {

// What one record of a folder listing says of an entry: the fields of a FILE_ID_BOTH_DIR_INFO
// that the walk reads.
struct ListingRecord {
  std::wstring_view name;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;  // the record's EaSize field carries it for a reparse point
  std::uint64_t end_of_file = 0;
  std::uint64_t allocation = 0;
  std::int64_t last_write = 0;  // a file time
  std::uint64_t file_id = 0;
};

// Decodes the records a directory query left in `buffer`, in order, and hands each to `take`.
// Records are read field by field, so a short or misaligned buffer never reads past its end;
// decoding stops at a record that does not fit.
void decode_listing_records(std::span<const std::byte> buffer, const std::function<void(const ListingRecord&)>& take);

// Appends the entry one listing record describes, unless it is "." or "..", or a symbolic link
// or junction (a reparse point whose tag has the name-surrogate bit), which is never followed;
// a mounted volume is followed only when `out`'s mount rule crosses mounts, and otherwise noted
// as a skipped mount point. Every file's id is noted, since the listing gives no link count:
// with `volume` (a folder on a volume the walk entered, not its top's) together with the volume.
// A compressed or sparse file's space on disk is asked of the file system by its path below
// `folder`, when `out` wants it.
void add_listed(const ListingRecord& record, const NativeString& folder, FolderListing& out, std::uint64_t volume = 0);

}  // namespace zds
