/*
 * Builds NTFS bytes from the inside out: run lists become attributes, attributes fill a record,
 * and records are laid into a volume image. RecordBuilder appends attributes at a moving position
 * in call order, and finish() stamps the end marker and update sequence on a copy. ImageBuilder
 * expects records already finished that way. Its build() writes the boot sector, supplies records
 * 0 and 5 where the test gave none, and places each record through the same runs that a generated
 * record 0 describes.
 */
#include "ntfs_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zds::test {
namespace {

// Zero still takes one byte. The n < 8 test comes first because shifting by 64 bits is undefined.
std::size_t bytes_for_unsigned(std::uint64_t v) {
  std::size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// Smallest two's complement width: 127 and -128 fit one byte, 128 needs two. Eight bytes is the
// fallback because the bounds for n = 8 would overflow.
std::size_t bytes_for_signed(std::int64_t v) {
  for (std::size_t n = 1; n < 8; ++n) {
    const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
    const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) return n;
  }
  return 8;
}

void put_name(std::vector<std::uint8_t>& out, std::size_t at, const std::u16string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) write_u16(out.data() + at + 2 * i, name[i]);
}

std::size_t align8(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// The header byte holds the length's width in its low half and the offset's in its high half, then
// both follow in little-endian order. A length of 16 at delta 4 gives 11 10 04.
std::vector<std::uint8_t> run_pair(std::uint64_t length, std::int64_t delta, bool sparse) {
  const std::size_t l = bytes_for_unsigned(length);
  const std::size_t o = sparse ? 0 : bytes_for_signed(delta);
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>((o << 4) | l)};
  for (std::size_t i = 0; i < l; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  for (std::size_t i = 0; i < o; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
  return out;
}

std::vector<std::uint8_t> mapping_pairs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  std::vector<std::uint8_t> out;
  std::int64_t previous = 0;
  for (const auto& [start, count] : runs) {
    // Starts are stored relative to the previous run, the first one to 0: starts 50 and 20 become
    // 50 and -30, the latter as the byte E2.
    const auto pair = run_pair(count, static_cast<std::int64_t>(start) - previous);
    out.insert(out.end(), pair.begin(), pair.end());
    previous = static_cast<std::int64_t>(start);
  }
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> list_entry(std::uint32_t type, std::uint64_t record, std::uint8_t name_length) {
  std::vector<std::uint8_t> entry(32, 0);
  write_u32(entry.data(), type);
  write_u16(entry.data() + 4, 32);
  // Only the length marks the entry as named; the name's characters stay zero.
  entry[6] = name_length;
  write_u64(entry.data() + 0x10, record | (std::uint64_t{3} << 48));  // a sequence number, never read
  return entry;
}

std::vector<std::uint8_t> attribute_list(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries) {
  std::vector<std::uint8_t> out;
  for (const auto& [type, record] : entries) {
    const auto entry = list_entry(type, record);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

RecordBuilder::RecordBuilder(std::size_t record_size, std::uint16_t flags, std::uint64_t base)
    : bytes_(record_size, 0) {
  std::memcpy(bytes_.data(), "FILE", 4);
  // One slot for the sequence number and one per 512-byte stride: 1024 bytes give 3, so the array
  // ends at 0x36 and attributes start at 0x38.
  const std::size_t count = record_size / 512 + 1;
  write_u16(bytes_.data() + 0x04, 0x30);
  write_u16(bytes_.data() + 0x06, static_cast<std::uint16_t>(count));
  pos_ = align8(0x30 + 2 * count);
  write_u16(bytes_.data() + 0x14, static_cast<std::uint16_t>(pos_));
  write_u16(bytes_.data() + 0x16, flags);
  write_u64(bytes_.data() + 0x20, base);
}

// Nothing is padded or checked here: the caller keeps the attributes within the record, with room
// left for the end marker.
RecordBuilder& RecordBuilder::raw(const std::vector<std::uint8_t>& attribute) {
  std::copy(attribute.begin(), attribute.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ += attribute.size();
  return *this;
}

RecordBuilder& RecordBuilder::resident(std::uint32_t type, const std::vector<std::uint8_t>& value, const std::u16string& name) {
  const std::size_t name_at = 0x18;
  const std::size_t value_at = align8(name_at + 2 * name.size());
  // The attribute's length includes padding, while 0x10 keeps the exact value size: 3 unnamed
  // bytes start at 0x18 and make a 32-byte attribute.
  std::vector<std::uint8_t> a(align8(value_at + value.size()), 0);
  write_u32(a.data(), type);
  write_u32(a.data() + 4, static_cast<std::uint32_t>(a.size()));
  a[0x09] = static_cast<std::uint8_t>(name.size());
  write_u16(a.data() + 0x0A, static_cast<std::uint16_t>(name_at));
  write_u32(a.data() + 0x10, static_cast<std::uint32_t>(value.size()));
  write_u16(a.data() + 0x14, static_cast<std::uint16_t>(value_at));
  put_name(a, name_at, name);
  std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(value_at));
  return raw(a);
}

// data_size is not compared with the clusters the pairs cover, so a test can make the two
// disagree.
RecordBuilder& RecordBuilder::nonresident(std::uint32_t type, std::uint64_t starting_vcn, std::uint64_t data_size,
                                          const std::vector<std::uint8_t>& pairs, const std::u16string& name) {
  const std::size_t name_at = 0x40;
  const std::size_t pairs_at = align8(name_at + 2 * name.size());
  std::vector<std::uint8_t> a(align8(pairs_at + pairs.size()), 0);
  write_u32(a.data(), type);
  write_u32(a.data() + 4, static_cast<std::uint32_t>(a.size()));
  a[0x08] = 1;
  a[0x09] = static_cast<std::uint8_t>(name.size());
  write_u16(a.data() + 0x0A, static_cast<std::uint16_t>(name_at));
  write_u64(a.data() + 0x10, starting_vcn);
  write_u16(a.data() + 0x20, static_cast<std::uint16_t>(pairs_at));
  write_u64(a.data() + 0x28, data_size);  // allocated size: not read, but keeps the header honest
  write_u64(a.data() + 0x30, data_size);
  write_u64(a.data() + 0x38, data_size);
  put_name(a, name_at, name);
  std::copy(pairs.begin(), pairs.end(), a.begin() + static_cast<std::ptrdiff_t>(pairs_at));
  return raw(a);
}

RecordBuilder& RecordBuilder::file_name(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space) {
  std::vector<std::uint8_t> value(0x42 + 2 * name.size(), 0);
  write_u64(value.data(), parent | (std::uint64_t{1} << 48));  // a sequence number, never read
  // Counts UTF-16 units, not bytes.
  value[0x40] = static_cast<std::uint8_t>(name.size());
  value[0x41] = name_space;
  put_name(value, 0x42, name);
  return resident(0x30, value);
}

RecordBuilder& RecordBuilder::standard_information(std::uint64_t modified_file_time) {
  std::vector<std::uint8_t> value(0x48, 0);
  write_u64(value.data() + 8, modified_file_time);
  return resident(0x10, value);
}

std::vector<std::uint8_t> RecordBuilder::finish(std::uint16_t usn) const {
  std::vector<std::uint8_t> out = bytes_;
  write_u32(out.data() + pos_, 0xFFFF'FFFF);
  // The marker takes 4 bytes, and 4 more keep the size a multiple of 8.
  write_u32(out.data() + 0x18, static_cast<std::uint32_t>(pos_ + 8));
  const std::size_t count = read_u16(out.data() + 0x06);
  write_u16(out.data() + 0x30, usn);
  // Runs after every other write, since a stride end may fall inside an attribute. Each original
  // pair of bytes is saved before usn replaces it: for 1024 bytes, those at 510 and 1022 go to
  // 0x32 and 0x34.
  for (std::size_t j = 1; j < count; ++j) {
    std::memcpy(out.data() + 0x30 + 2 * j, out.data() + 512 * j - 2, 2);
    write_u16(out.data() + 512 * j - 2, usn);
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ImageBuilder::runs() const {
  if (!mft_runs.empty()) return mft_runs;
  const std::uint64_t cluster = cluster_bytes();
  // Rounds up to whole clusters; the defaults give 64 * 1024 / 4096 = 16 clusters at cluster 4.
  return {{mft_cluster, (record_count * record_size + cluster - 1) / cluster}};
}

std::vector<std::uint8_t> ImageBuilder::bitmap() const {
  std::vector<std::uint8_t> bytes((record_count + 7) / 8, 0);
  for (const auto& entry : records) bytes[entry.first / 8] |= static_cast<std::uint8_t>(1u << (entry.first % 8));
  // Records 0 and 5 count as in use even when absent from the map, because build() adds them.
  bytes[0] |= 1u | (1u << 5);
  return bytes;
}

std::vector<std::uint8_t> ImageBuilder::build() const {
  const std::uint64_t cluster = cluster_bytes();
  const auto mft = runs();
  std::uint64_t end_cluster = 0;
  // The highest end, not the last run's, because a fragmented MFT may go backwards on the volume.
  for (const auto& [start, count] : mft) end_cluster = std::max(end_cluster, start + count);
  const std::uint64_t total_bytes = std::max(end_cluster + 4, volume_clusters) * cluster;
  std::vector<std::uint8_t> image(total_bytes, 0);

  std::memcpy(image.data() + 3, "NTFS    ", 8);
  write_u16(image.data() + 0x0B, bytes_per_sector);
  image[0x0D] = sectors_per_cluster;
  write_u64(image.data() + 0x28, total_bytes / bytes_per_sector - 1);
  write_u64(image.data() + 0x30, mft.front().first);
  // A negative byte means a power of two: 1024 gives -10, stored as 0xF6. record_size must
  // therefore be a power of two.
  image[0x40] = static_cast<std::uint8_t>(-static_cast<int>(std::countr_zero(record_size)));

  std::map<std::uint64_t, std::vector<std::uint8_t>> all = records;
  // A record 0 set by the test stays untouched, so it may contradict the runs used below.
  if (all.count(0) == 0) {
    all[0] = RecordBuilder(record_size)
                 .file_name(5, u"$MFT")
                 .nonresident(0x80, 0, record_count * record_size, mapping_pairs(mft))
                 .resident(0xB0, bitmap())
                 .finish();
  }
  if (all.count(5) == 0) all[5] = RecordBuilder(record_size, IN_USE | DIRECTORY).file_name(5, u".").finish();
  // Each record byte by byte through the runs, so a record may straddle two of them.
  for (const auto& [number, record] : all) {
    for (std::uint64_t i = 0; i < record.size(); ++i) {
      std::uint64_t at = number * record_size + i;  // position in the MFT
      // Finds the run holding this byte by taking off each earlier run's size. With 512-byte
      // clusters and runs {50, 3}, {80, 4}, MFT byte 1536 lands at the start of cluster 80.
      for (const auto& [start, count] : mft) {
        if (at < count * cluster) {
          image[static_cast<std::size_t>(start * cluster + at)] = record[static_cast<std::size_t>(i)];
          break;
        }
        at -= count * cluster;
      }
    }
  }
  return image;
}

}  // namespace zds::test
