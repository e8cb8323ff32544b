#include "scanner/mft/decode.h"

#include <algorithm>

#include "platform/file_time.h"
#include "platform/unicode.h"
#include "scanner/mft/bytes.h"
#include "scanner/mft/record.h"
#include "scanner/mft/secure.h"

namespace zds {
namespace {

constexpr std::uint8_t FLAG_IN_USE = 0x01;
constexpr std::uint8_t FLAG_DIRECTORY = 0x02;
constexpr std::size_t FILE_NAME_MIN_VALUE = 0x42;  // through the name length, namespace and first unit
constexpr std::uint16_t ATTR_COMPRESSED_MASK = 0x00FF;
constexpr std::uint16_t ATTR_SPARSE = 0x8000;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
// ntfs-3g's Interix symlink: the magic, then the target in UTF-16 (at most 4,096 units).
constexpr std::uint64_t INTERIX_SYMLINK_MAX_BYTES = 8 + 2 * 4096;

// Names are nearly always ASCII; those are copied byte for byte, the rest go through the full
// UTF-16 decoder (surrogate pairs, unpaired surrogates as U+FFFD). Returns the name's UTF-16
// units when it holds an unpaired surrogate, as the text appended no longer names the file.
std::optional<std::u16string> append_name(const std::uint8_t* units, std::size_t count, std::string& out) {
  std::uint8_t high = 0;
  for (std::size_t i = 0; i < count; ++i) high |= static_cast<std::uint8_t>(units[2 * i + 1] | (units[2 * i] & 0x80));
  if (high != 0) {
    if (append_utf16le_as_utf8(units, count, out)) return std::nullopt;
    std::u16string wide(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) wide[i] = static_cast<char16_t>(read_u16(units + 2 * i));
    return wide;
  }
  const std::size_t start = out.size();
  out.resize(start + count);
  for (std::size_t i = 0; i < count; ++i) out[start + i] = static_cast<char>(units[2 * i]);
  return std::nullopt;
}

void take_standard_information(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  if (!attribute.is_resident()) return;
  const auto value = resident_value(attribute.bytes);
  if (!value || value->size() < 16) return;
  table.mtime[slot] = modified_from_ntfs_time(read_u64(value->data() + 8));
  // Only NTFS 3.0's longer form carries the security id.
  if (!table.security_id.empty() && value->size() >= 0x38) table.security_id[slot] = read_u32(value->data() + 0x34);
}

// A descriptor kept in the record itself (NTFS 1.2, ntfs-3g without a user mapping): its owner,
// each distinct one kept once. A security id from $STANDARD_INFORMATION takes precedence.
void take_security_descriptor(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  if (table.security_id.empty() || table.security_id[slot] != 0 || !attribute.is_resident()) return;
  const auto value = resident_value(attribute.bytes);
  if (!value) return;
  auto owner = descriptor_owner(*value);
  if (!owner) return;
  const auto [it, added] = table.own_descriptor_index.try_emplace(
      *owner, static_cast<std::uint32_t>(table.own_descriptor_owners.size()));
  if (added) table.own_descriptor_owners.push_back(std::move(*owner));
  table.security_id[slot] = OWN_DESCRIPTOR | it->second;
}

// Whether a non-resident stream's clusters may be fewer than its allocation says.
bool is_sparse_or_compressed(std::span<const std::uint8_t> attribute) {
  return (read_u16(attribute.data() + 0x0C) & (ATTR_COMPRESSED_MASK | ATTR_SPARSE)) != 0;
}

// The clusters a non-resident stream takes: its allocated size, or for a compressed or sparse
// stream the compressed size, which leaves out the clusters never written.
std::uint64_t allocated_bytes(std::span<const std::uint8_t> attribute) {
  if (is_sparse_or_compressed(attribute) && attribute.size() >= 0x48) return read_u64(attribute.data() + 0x40);
  return read_u64(attribute.data() + 0x28);
}

// A non-resident size is believed only when the data's own allocation holds it and, unless the
// data is sparse or compressed (which may claim far more than the volume: ntfs-3g makes sparse
// files of exabytes), the allocation fits on the volume.
bool is_possible_size(std::span<const std::uint8_t> attribute, std::uint64_t size, std::uint64_t volume_bytes) {
  const std::uint64_t allocated = read_u64(attribute.data() + 0x28);
  return size <= allocated && (is_sparse_or_compressed(attribute) || allocated <= volume_bytes);
}

// False when the unnamed $DATA's header is too short for the sizes it must hold.
bool take_data(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  if (!attribute.is_unnamed()) return true;  // alternate data streams never count
  const auto& bytes = attribute.bytes;
  // Data held inside the record takes no space of its own on disk.
  if (attribute.is_resident()) {
    if (bytes.size() < 20) return false;
    const std::uint32_t size = read_u32(bytes.data() + 0x10);
    if (size > bytes.size()) ++table.damage.impossible_sizes;  // a resident value lies inside its attribute
    table.data_size[slot] = size;
    return true;
  }
  if (bytes.size() < 0x38) return false;
  // Only the first extent carries the sizes; later extents (extension records) change nothing.
  if (read_u64(bytes.data() + 0x10) != 0) return true;
  const std::uint64_t size = read_u64(bytes.data() + 0x30);
  if (!is_possible_size(bytes, size, table.volume_bytes)) ++table.damage.impossible_sizes;
  table.data_size[slot] = size;
  if (!table.disk_size.empty()) table.disk_size[slot] = allocated_bytes(bytes);
  return true;
}

// Where a non-resident attribute's VCN 0 lies on the volume; nothing when its runs are malformed
// or its first run is sparse (a mapping pair with no offset field).
std::optional<std::uint64_t> first_cluster(std::span<const std::uint8_t> attribute) {
  const auto extent = read_extent(attribute);
  if (!extent || extent->runs.empty()) return std::nullopt;
  const std::size_t pairs_at = read_u16(attribute.data() + 0x20);
  if (pairs_at >= attribute.size() || (attribute[pairs_at] >> 4) == 0) return std::nullopt;
  return extent->runs.front().start_cluster;
}

// A reparse point's tag says what it is; the name-surrogate bit marks symbolic links and
// junctions (and their kin, such as WSL's links). A resident tag is read here; a non-resident
// one, rare, is read from the volume once the bulk read is over. A tag that cannot be had is
// damage: the record might be a symbolic link the walk would leave out.
void take_reparse_point(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  const auto& bytes = attribute.bytes;
  if (attribute.is_resident()) {
    const auto value = resident_value(bytes);
    if (!value || value->size() < 4) {
      ++table.damage.undecodable_records;
    } else if ((read_u32(value->data()) & REPARSE_NAME_SURROGATE) != 0) {
      table.symlink_slots.push_back(slot);
    }
    return;
  }
  const auto extent = read_extent(bytes);
  if (extent && extent->starting_vcn != 0) return;  // the tag lies in the first extent
  const auto cluster = first_cluster(bytes);
  if (!cluster) {
    ++table.damage.undecodable_records;
    return;
  }
  table.reparse_clusters.push_back({slot, *cluster});
}

// Only for SymlinkForms::NameSurrogatesAndInterix: a base record's system attribute, and unnamed
// data that may be an Interix symlink. Resident data is matched here; a non-resident start is read
// once the bulk read is over, if the slot turns out to be a system file.
void note_system_file(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  const auto value = attribute.is_resident() ? resident_value(attribute.bytes) : std::nullopt;
  if (value && value->size() >= 0x24 && (read_u32(value->data() + 0x20) & FILE_ATTRIBUTE_SYSTEM) != 0) {
    table.system_slots.push_back(slot);
  }
}

void note_interix_candidate(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  if (!attribute.is_unnamed()) return;
  const auto& bytes = attribute.bytes;
  if (attribute.is_resident()) {
    const auto value = resident_value(bytes);
    if (value && value->size() >= INTERIX_SYMLINK_MAGIC.size() &&
        std::equal(INTERIX_SYMLINK_MAGIC.begin(), INTERIX_SYMLINK_MAGIC.end(), value->begin())) {
      table.interix_candidates.push_back({slot, NO_CLUSTER});
    }
    return;
  }
  if (bytes.size() < 0x38 || read_u64(bytes.data() + 0x10) != 0) return;
  const std::uint64_t size = read_u64(bytes.data() + 0x30);
  if (size < INTERIX_SYMLINK_MAGIC.size() || size > INTERIX_SYMLINK_MAX_BYTES) return;
  if (const auto cluster = first_cluster(bytes)) table.interix_candidates.push_back({slot, *cluster});
}

// False when the attribute is malformed: not resident (a name always is), its value reaching
// past its end or too short for a name, a name longer than the value, or a namespace NTFS does
// not have. Such a name is lost, and with it the file and all below it.
bool take_file_name(const Attribute& attribute, std::uint32_t slot, MftRecordTable& table) {
  if (!attribute.is_resident()) return false;
  const auto value = resident_value(attribute.bytes);
  if (!value || value->size() < FILE_NAME_MIN_VALUE) return false;
  const std::uint8_t name_space = (*value)[0x41];
  const std::size_t units = (*value)[0x40];
  if (name_space > NAME_SPACE_WIN32_AND_DOS || 0x42 + 2 * units > value->size()) return false;
  const std::uint8_t existing = table.name_space[slot];
  const bool named = existing != NO_NAME && existing != NAME_AWAITED;
  // A DOS-only name never displaces or joins a name already known: it is the 8.3 alias.
  if (named && name_space == NAME_SPACE_DOS) return true;
  const bool as_link = named && existing != NAME_SPACE_DOS;
  // Offsets into the name buffer are 32-bit; a table whose names would pass 4 GiB keeps the
  // names that fit rather than wrap.
  if (table.name_buffer.size() + 3 * units > 0xFFFF'FFFFu) return true;
  const auto start = static_cast<std::uint32_t>(table.name_buffer.size());
  if (auto raw = append_name(value->data() + 0x42, units, table.name_buffer)) {
    table.raw_names.insert_or_assign(start, std::move(*raw));
  }
  const auto length = static_cast<std::uint32_t>(table.name_buffer.size() - start);
  const std::uint32_t parent = read_u32(value->data());
  if (as_link) {
    table.links.push_back({slot, parent, start, length});
    return true;
  }
  table.parent_record[slot] = parent;
  table.name_start[slot] = start;
  table.name_length[slot] = length;
  table.name_space[slot] = name_space;
  return true;
}

bool must_have_name(std::uint64_t record_number) {
  return record_number < FIRST_RESERVED_RECORD || record_number >= FIRST_USER_RECORD;
}

// The record whose slot a record fills: its base record for an extension record, else itself.
// $MFT's own extension records name record 0 as their base, which reads like the 0 of a base
// record; record 0's attribute list is what tells them apart.
std::uint64_t owner_of(std::uint64_t record_number, std::uint64_t base, std::span<const std::uint64_t> mft_extensions) {
  if (base != 0) return base;
  const bool of_mft = std::binary_search(mft_extensions.begin(), mft_extensions.end(), record_number);
  return of_mft ? 0 : record_number;
}

}  // namespace

MftRecordTable MftRecordTable::with_slots(std::uint32_t slots, bool disk_sizes, bool owners) {
  MftRecordTable table;
  table.parent_record.assign(slots, NO_RECORD);
  table.data_size.assign(slots, 0);
  if (disk_sizes) table.disk_size.assign(slots, 0);
  table.mtime.assign(slots, NO_TIME);
  if (owners) table.security_id.assign(slots, 0);
  table.is_dir.assign(slots, 0);
  table.sequence.assign(slots, 0);
  table.name_start.assign(slots, 0);
  table.name_length.assign(slots, 0);
  table.name_space.assign(slots, NO_NAME);
  return table;
}

void decode_record(std::span<std::uint8_t> record, std::uint64_t record_number, const MftBitmap& bitmap,
                   MftRecordTable& table, std::span<const std::uint64_t> mft_extensions) {
  if (!bitmap.is_in_use(record_number)) return;  // one bit test; the bytes are never touched
  if (record.size() < 0x28 || !apply_fixup(record)) {
    ++table.damage.undecodable_records;  // zeroed, torn or overwritten: what it held is unknown
    return;
  }
  const std::uint8_t flags = record[0x16];
  if ((flags & FLAG_IN_USE) == 0) return;
  const std::uint64_t base = record_number_of(read_u64(record.data() + 0x20));
  const std::uint64_t owner = owner_of(record_number, base, mft_extensions);
  if (!bitmap.is_in_use(owner)) return;
  const std::uint32_t slot = bitmap.dense_index(owner);
  if (owner == record_number) {
    if ((flags & FLAG_DIRECTORY) != 0) table.is_dir[slot] = 1;  // never from an extension
    table.sequence[slot] = read_u16(record.data() + 0x10);
    if (table.name_space[slot] == NO_NAME && must_have_name(record_number)) table.name_space[slot] = NAME_AWAITED;
  }

  // An attribute that does not fit its bounds, or a walk that ends before the end marker, hides
  // what the record says: a name, a size. The record counts as damaged, once.
  bool well_formed = true;
  AttributeCursor cursor(record);
  while (const auto attribute = cursor.next()) {
    switch (attribute->type) {
      case ATTR_STANDARD_INFORMATION:
        take_standard_information(*attribute, slot, table);
        if (table.interix_symlinks && owner == record_number) note_system_file(*attribute, slot, table);
        break;
      case ATTR_FILE_NAME: well_formed = take_file_name(*attribute, slot, table) && well_formed; break;
      case ATTR_DATA:
        well_formed = take_data(*attribute, slot, table) && well_formed;
        if (table.interix_symlinks) note_interix_candidate(*attribute, slot, table);
        break;
      case ATTR_REPARSE_POINT: take_reparse_point(*attribute, slot, table); break;
      case ATTR_SECURITY_DESCRIPTOR: take_security_descriptor(*attribute, slot, table); break;
      default: break;
    }
  }
  if (!well_formed || !cursor.reached_end()) {
    ++table.damage.malformed_records;
    // Counted here; the name it may have lost is not counted again.
    if (table.name_space[slot] == NAME_AWAITED) table.name_space[slot] = NO_NAME;
  }
}

void count_nameless_records(MftRecordTable& table) {
  // Counted without a branch (the compiler does it a vector at a time); a healthy volume has none
  // to clear.
  const std::uint8_t* name_space = table.name_space.data();
  std::uint64_t nameless = 0;
  for (std::uint32_t slot = 0; slot < table.slots(); ++slot) nameless += name_space[slot] == NAME_AWAITED ? 1u : 0u;
  if (nameless == 0) return;
  table.damage.nameless_records += nameless;
  for (std::uint32_t slot = 0; slot < table.slots(); ++slot) {
    if (table.name_space[slot] == NAME_AWAITED) table.name_space[slot] = NO_NAME;
  }
}

std::string describe_damage(const MftDamage& damage) {
  std::string text;
  auto add = [&text](std::uint64_t count, const char* one, const char* many) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(damage.damaged_records(), "damaged record", "damaged records");
  add(damage.impossible_sizes, "impossible size", "impossible sizes");
  add(damage.unplaced_names, "name off the tree", "names off the tree");
  return text;
}

void leave_out_slots(MftRecordTable& table, std::span<const std::uint32_t> sorted_slots) {
  for (const std::uint32_t slot : sorted_slots) {
    table.name_space[slot] = NO_NAME;
    table.parent_record[slot] = NO_RECORD;
  }
  std::erase_if(table.links, [&](const NameLink& link) {
    return std::binary_search(sorted_slots.begin(), sorted_slots.end(), link.dense);
  });
}

void leave_out_symlinks(MftRecordTable& table) {
  if (table.symlink_slots.empty()) return;
  std::sort(table.symlink_slots.begin(), table.symlink_slots.end());
  leave_out_slots(table, table.symlink_slots);
}

}  // namespace zds
