#include "scanner/mft/layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "scanner/mft/bytes.h"

namespace zds {
namespace {

constexpr std::size_t BOOT_SECTOR_BYTES = 4096;
constexpr std::uint64_t MIN_RECORD_SIZE = 256;
constexpr std::uint64_t MAX_RECORD_SIZE = 65536;
constexpr std::uint64_t GAP_READ_THROUGH = 64;  // free records read through rather than split a chunk
// Slots and parent references are 32-bit: a table beyond that cannot be represented.
constexpr std::uint64_t MAX_RECORD_COUNT = 0xFFFF'FFFF;

// The volume's length: from the system when it knows it, else from the boot sector's total
// sector count (u64 at 0x28) plus the backup boot sector that follows the counted sectors.
std::uint64_t volume_bytes(const Volume& volume, std::span<const std::uint8_t> boot, std::uint16_t bytes_per_sector) {
  if (const auto size = volume.size()) return *size;
  const auto counted = checked_mul(read_u64(boot.data() + 0x28), bytes_per_sector);
  const auto with_backup = counted ? checked_add(*counted, bytes_per_sector) : std::nullopt;
  return with_backup.value_or(~std::uint64_t{0});
}

// The boot sector's sectors-per-cluster byte: a plain count up to 0x80 (128 sectors, the 64 KiB
// clusters of 512-byte sectors); above, as Windows writes it for larger clusters, a negative power
// of two (0xF4 is 2^12 sectors, 2 MiB), the rule the clusters-per-record byte follows too.
// Nothing when the power is beyond any cluster size.
std::optional<std::uint32_t> sectors_per_cluster(std::uint8_t byte) {
  if (byte <= 0x80) return byte;
  const unsigned shift = 256u - byte;
  if (shift > 31) return std::nullopt;
  return std::uint32_t{1} << shift;
}

Result<VolumeGeometry, MftError> read_geometry(Volume& volume) {
  std::vector<std::uint8_t> boot(BOOT_SECTOR_BYTES, 0);
  if (auto failure = volume.read_exact(0, boot)) return Failure{std::move(*failure)};
  if (std::memcmp(boot.data() + 3, "NTFS    ", 8) != 0) return Failure{MftError::not_ntfs()};
  VolumeGeometry geometry;
  geometry.bytes_per_sector = read_u16(boot.data() + 0x0B);
  geometry.sectors_per_cluster = sectors_per_cluster(boot[0x0D]).value_or(0);
  geometry.bytes_per_cluster = std::uint64_t{geometry.bytes_per_sector} * geometry.sectors_per_cluster;
  const auto clusters_per_record = static_cast<std::int8_t>(boot[0x40]);
  if (clusters_per_record < 0) {
    geometry.record_size = std::uint64_t{1} << ((-clusters_per_record) % 64);
  } else {
    geometry.record_size = static_cast<std::uint64_t>(clusters_per_record) * geometry.bytes_per_cluster;
  }
  if (geometry.bytes_per_cluster == 0 || geometry.record_size < MIN_RECORD_SIZE || geometry.record_size > MAX_RECORD_SIZE) {
    return Failure{MftError::invalid("unexpected NTFS geometry")};
  }
  geometry.mft_start_cluster = read_u64(boot.data() + 0x30);
  geometry.serial = read_u64(boot.data() + 0x48);
  geometry.volume_bytes = volume_bytes(volume, boot, geometry.bytes_per_sector);
  return geometry;
}

MftBitmap load_bitmap(Volume& volume, const VolumeGeometry& geometry, std::span<const std::uint8_t> record0,
                      const std::vector<DataRun>& mft_runs, std::uint64_t record_count) {
  auto found = find_attribute(volume, geometry, record0, ATTR_BITMAP, &mft_runs);
  if (!found || found->kind == AttributeData::Kind::NotFound) return MftBitmap::all_in_use(record_count);
  if (found->kind == AttributeData::Kind::Resident) return MftBitmap::from_bytes(found->resident, record_count);
  // Bytes past the record count are never looked at, so they are not read either: a damaged
  // $BITMAP size then cannot size a buffer beyond what the table needs.
  const std::uint64_t needed = (record_count + 63) / 64 * 8;
  auto bytes = read_nonresident(volume, found->runs, geometry.bytes_per_cluster, std::min(found->data_size, needed),
                                geometry.volume_bytes);
  if (!bytes) return MftBitmap::all_in_use(record_count);
  return MftBitmap::from_bytes(bytes.value(), record_count);
}

// Records r .. last of one chunk: free gaps of up to 64 records are read through.
std::uint64_t chunk_end(const MftBitmap& bitmap, std::uint64_t r, std::uint64_t end, std::uint64_t max_records) {
  std::uint64_t last = r;
  const std::uint64_t stop = std::min(end, r + max_records);
  for (std::uint64_t next = r + 1; next < stop; ++next) {
    if (bitmap.is_in_use(next)) {
      last = next;
    } else if (next - last > GAP_READ_THROUGH) {
      break;
    }
  }
  return last;
}

}  // namespace

MftBitmap MftBitmap::from_bytes(std::span<const std::uint8_t> bytes, std::uint64_t record_count) {
  MftBitmap bitmap;
  const std::uint64_t word_count = (record_count + 63) / 64;
  bitmap.words.assign(static_cast<std::size_t>(word_count), 0);
  for (std::size_t w = 0; w < bitmap.words.size() && w * 8 < bytes.size(); ++w) {
    const std::size_t have = std::min<std::size_t>(8, bytes.size() - w * 8);
    bitmap.words[w] = read_uint_n(bytes.data() + w * 8, have);
  }
  if (record_count % 64 != 0 && !bitmap.words.empty()) {
    bitmap.words.back() &= (std::uint64_t{1} << (record_count % 64)) - 1;
  }
  bitmap.prefix_counts.resize(bitmap.words.size());
  std::uint64_t count = 0;
  for (std::size_t w = 0; w < bitmap.words.size(); ++w) {
    bitmap.prefix_counts[w] = static_cast<std::uint32_t>(count);
    count += static_cast<std::uint64_t>(std::popcount(bitmap.words[w]));
  }
  bitmap.in_use_count = count;
  return bitmap;
}

MftBitmap MftBitmap::all_in_use(std::uint64_t record_count) {
  const std::vector<std::uint8_t> ones(static_cast<std::size_t>((record_count + 7) / 8), 0xFF);
  return from_bytes(ones, record_count);
}

std::uint32_t MftBitmap::dense_index(std::uint64_t record) const {
  const std::uint64_t word = words[record / 64];
  const std::uint64_t below = word & ((std::uint64_t{1} << (record % 64)) - 1);
  return prefix_counts[record / 64] + static_cast<std::uint32_t>(std::popcount(below));
}

std::vector<ReadChunk> plan_reads(const std::vector<DataRun>& runs, const VolumeGeometry& geometry,
                                  std::uint64_t record_count, const MftBitmap& bitmap) {
  const std::uint64_t record_size = geometry.record_size;
  const std::uint64_t max_records = std::max<std::uint64_t>(1, MAX_CHUNK_BYTES / record_size);
  const StreamMap map(runs, geometry.bytes_per_cluster);
  const std::uint64_t end = std::min(record_count, map.covered() / record_size);  // records the runs hold
  std::vector<ReadChunk> chunks;
  for (std::uint64_t r = 0; r < end;) {
    if (r % 64 == 0 && r / 64 < bitmap.words.size() && bitmap.words[r / 64] == 0) {
      r += 64;
      continue;
    }
    if (!bitmap.is_in_use(r)) {
      ++r;
      continue;
    }
    const std::uint64_t last = chunk_end(bitmap, r, end, max_records);
    auto pieces = map.pieces(r * record_size, (last - r + 1) * record_size);
    if (!pieces) break;  // cannot happen below `end`; the guard keeps a mistake from reading elsewhere
    chunks.push_back({r, last - r + 1, std::move(*pieces)});
    r = last + 1;
  }
  return chunks;
}

Result<MftLayout, MftError> locate_mft(Volume& volume) {
  auto geometry = read_geometry(volume);
  if (!geometry) return Failure{geometry.error()};
  MftLayout layout;
  layout.geometry = geometry.value();
  const VolumeGeometry& g = layout.geometry;

  auto record0 = read_record(volume, g.mft_start_cluster * g.bytes_per_cluster, g.record_size);
  if (!record0) return Failure{record0.error()};
  if (!record0.value()) return Failure{MftError::invalid("$MFT record 0 is damaged")};
  const std::vector<std::uint8_t>& record = **record0;

  auto data = find_attribute(volume, g, record, ATTR_DATA, nullptr);
  if (!data) return Failure{data.error()};
  if (data->kind != AttributeData::Kind::Runs) return Failure{MftError::invalid("cannot find $MFT data runs")};
  // A table larger than the volume is damage, not a table to allocate.
  if (data->data_size > g.volume_bytes) return Failure{MftError::invalid("$MFT is larger than the volume")};
  layout.runs = std::move(data->runs);
  // Records beyond the bytes the runs cover are never read; leaving them out of the count changes
  // no result and keeps a damaged size from sizing the bitmap and the record table.
  layout.record_count = std::min(data->data_size, StreamMap(layout.runs, g.bytes_per_cluster).covered()) / g.record_size;
  if (layout.record_count == 0) return Failure{MftError::invalid("$MFT data runs cover no record")};
  if (layout.record_count > MAX_RECORD_COUNT) return Failure{MftError::invalid("too many MFT records")};

  auto extensions = mft_extension_records(volume, g, record);
  if (!extensions) return Failure{extensions.error()};
  layout.mft_extensions = std::move(extensions).value();
  layout.bitmap = load_bitmap(volume, g, record, layout.runs, layout.record_count);
  // Without its root the MFT gives no tree at all; the walk can still list the drive.
  if (!layout.bitmap.is_in_use(ROOT_RECORD)) return Failure{MftError::invalid("the root folder's record is not in use")};
  layout.chunks = plan_reads(layout.runs, g, layout.record_count, layout.bitmap);
  return layout;
}

}  // namespace zds
