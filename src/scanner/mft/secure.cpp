/*
 * Builds a table from security id to the text of the owner's SID. read_security_owners finds the
 * MFT record of $Secure, picks out its named streams, gathers the index entries and then follows
 * each one to its descriptor in $SDS, where descriptor_owner and sid_text turn the bytes into
 * text. An index block has to be repaired from its update sequence before its entries are read.
 * The first structural error ends the read with no partial table, while a descriptor that yields
 * no owner merely leaves its id out.
 */
#include "scanner/mft/secure.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scanner/mft/bytes.h"
#include "scanner/mft/record.h"

namespace zds {
namespace {

constexpr std::uint32_t ATTR_INDEX_ROOT = 0x90;
constexpr std::uint32_t ATTR_INDEX_ALLOCATION = 0xA0;
constexpr std::size_t SDS_HEADER_BYTES = 20;    // hash, security id, offset, length
constexpr std::size_t SII_DATA_BYTES = 20;      // hash, security id, offset in $SDS, length
constexpr std::uint16_t INDEX_ENTRY_LAST = 0x02;
constexpr std::size_t MAX_SUB_AUTHORITIES = 15;
constexpr std::size_t FIXUP_STRIDE = 512;

MftError damaged(const std::string& what) { return MftError::invalid("damaged $Secure (" + what + ")"); }

// Whether the attribute's name is `name` (ASCII), compared unit by unit.
bool has_name(const Attribute& attribute, std::string_view name) {
  const auto& bytes = attribute.bytes;
  // The length counts UTF-16 units, so "$SII" has length 4 and takes 8 bytes, which must all lie
  // inside the attribute.
  const std::size_t length = bytes[0x09];
  const std::size_t at = read_u16(bytes.data() + 0x0A);
  if (length != name.size() || at + 2 * length > bytes.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (read_u16(bytes.data() + at + 2 * i) != static_cast<unsigned char>(name[i])) return false;
  }
  return true;
}

// The whole value of an attribute, resident or not.
Result<std::vector<std::uint8_t>, MftError> attribute_value(Volume& volume, const VolumeGeometry& geometry,
                                                            const Attribute& attribute, const char* what) {
  if (attribute.is_resident()) {
    const auto value = resident_value(attribute.bytes);
    if (!value) return Failure{damaged(std::string(what) + " out of bounds")};
    return std::vector<std::uint8_t>(value->begin(), value->end());
  }
  const auto extent = read_extent(attribute.bytes);
  if (!extent || !extent->has_size) return Failure{damaged(std::string(what) + "'s runs")};
  return read_nonresident(volume, extent->runs, geometry.bytes_per_cluster, extent->data_size, geometry.volume_bytes);
}

// Repairs an index block ("INDX") from its update sequence, as FILE records are repaired.
bool apply_index_fixup(std::span<std::uint8_t> block) {
  if (block.size() < 0x28 || std::memcmp(block.data(), "INDX", 4) != 0) return false;
  const std::size_t offset = read_u16(block.data() + 0x04);
  const std::size_t count = read_u16(block.data() + 0x06);
  // The count covers the update sequence number and one saved pair of bytes for each 512-byte
  // stride, so a fully covered block of 4,096 bytes has a count of 9: (9 - 1) * 512 = 4,096. These
  // bounds keep both the array and the stride ends inside the block.
  if (count < 2 || offset + 2 * count > block.size() || (count - 1) * FIXUP_STRIDE > block.size()) return false;
  const std::uint8_t* usn = block.data() + offset;
  // Every stride end is checked before the first one is restored, so a torn block is refused
  // unchanged. The first pair compared is bytes 510 and 511.
  for (std::size_t j = 1; j < count; ++j) {
    if (std::memcmp(block.data() + FIXUP_STRIDE * j - 2, usn, 2) != 0) return false;
  }
  for (std::size_t j = 1; j < count; ++j) std::memcpy(block.data() + FIXUP_STRIDE * j - 2, usn + 2 * j, 2);
  return true;
}

// Offset and length locate the descriptor in $SDS; the length includes the 20-byte header in front
// of it.
struct SiiEntry {
  std::uint32_t security_id;
  std::uint64_t offset;
  std::uint32_t length;
};

// The entries of one index node, whose header lies at `header` in `node`. False when an entry
// does not fit.
bool read_entries(std::span<const std::uint8_t> node, std::size_t header, std::vector<SiiEntry>& out) {
  if (header + 16 > node.size()) return false;
  // Both offsets count from the index header, not from the start of the node: in the root, a
  // header at 0x10 with a first offset of 0x10 puts the first entry at 0x20.
  std::size_t at = header + read_u32(node.data() + header);
  const std::size_t end = header + std::size_t{read_u32(node.data() + header + 4)};
  if (end > node.size() || at > end) return false;
  // Only an entry flagged as last ends the loop with success; reaching the end without one is
  // damage. The minimum length of 0x10 moves each step forward, so a zero length cannot loop
  // forever.
  for (;;) {
    if (at + 0x10 > end) return false;
    const std::uint8_t* entry = node.data() + at;
    const std::size_t length = read_u16(entry + 0x08);
    const std::uint16_t flags = read_u16(entry + 0x0C);
    if (length < 0x10 || at + length > end) return false;
    // The last entry carries no key or data, so it has to be recognised before the data bounds are
    // checked.
    if ((flags & INDEX_ENTRY_LAST) != 0) return true;
    const std::size_t data_at = read_u16(entry);
    const std::size_t data_length = read_u16(entry + 0x02);
    if (data_length < SII_DATA_BYTES || data_at + data_length > length) return false;
    const std::uint8_t* data = entry + data_at;
    out.push_back({read_u32(data + 4), read_u64(data + 8), read_u32(data + 16)});
    at += length;
  }
}

struct SecureAttributes {
  std::optional<Attribute> sds;
  std::optional<Attribute> sii_root;
  std::optional<Attribute> sii_allocation;
  std::optional<Attribute> sii_bitmap;
  bool listed = false;  // an $ATTRIBUTE_LIST: some attributes lie in further records
};

SecureAttributes find_secure_attributes(std::span<const std::uint8_t> record) {
  SecureAttributes found;
  AttributeCursor cursor(record);
  while (const auto attribute = cursor.next()) {
    switch (attribute->type) {
      case ATTR_DATA:
        if (has_name(*attribute, "$SDS")) found.sds = attribute;
        break;
      case ATTR_INDEX_ROOT:
        if (has_name(*attribute, "$SII")) found.sii_root = attribute;
        break;
      case ATTR_INDEX_ALLOCATION:
        if (has_name(*attribute, "$SII")) found.sii_allocation = attribute;
        break;
      case ATTR_BITMAP:
        if (has_name(*attribute, "$SII")) found.sii_bitmap = attribute;
        break;
      case ATTR_ATTRIBUTE_LIST:
        found.listed = true;
        break;
      default:
        break;
    }
  }
  return found;
}

// Every entry of $SII: those of its index root, then those of its index blocks in use.
Result<std::vector<SiiEntry>, MftError> read_sii(Volume& volume, const VolumeGeometry& geometry,
                                                 const SecureAttributes& found) {
  std::vector<SiiEntry> entries;
  auto root = attribute_value(volume, geometry, *found.sii_root, "$SII root");
  if (!root) return Failure{root.error()};
  const std::vector<std::uint8_t>& root_value = root.value();
  // The 0x20 bytes are the 16-byte root header and the 16-byte index header after it, so the block
  // size at 0x08 can be read below.
  if (root_value.size() < 0x20 || !read_entries(root_value, 0x10, entries)) return Failure{damaged("$SII root")};
  if (!found.sii_allocation) return entries;
  const std::uint32_t block_bytes = read_u32(root_value.data() + 0x08);
  // 0x28 is the least that holds the 0x18 bytes before the index header and the 16 bytes of that
  // header. The lower bound also rules out zero, with which the loop over the blocks would never
  // end.
  if (block_bytes < 0x28 || block_bytes > (1u << 20)) return Failure{damaged("$SII block size")};
  auto blocks = attribute_value(volume, geometry, *found.sii_allocation, "$SII blocks");
  if (!blocks) return Failure{blocks.error()};
  std::vector<std::uint8_t> in_use;
  if (found.sii_bitmap) {
    auto bitmap = attribute_value(volume, geometry, *found.sii_bitmap, "$SII bitmap");
    if (!bitmap) return Failure{bitmap.error()};
    in_use = std::move(bitmap).value();
  }
  std::vector<std::uint8_t>& all = blocks.value();
  // Only whole blocks are visited. Block 10 is bit 2 of byte 1 in the bitmap, and a block past the
  // bitmap's end counts as not in use.
  for (std::size_t k = 0; (k + 1) * block_bytes <= all.size(); ++k) {
    // Without a bitmap every block counts; with one, only those it marks in use.
    if (found.sii_bitmap && (k / 8 >= in_use.size() || ((in_use[k / 8] >> (k % 8)) & 1) == 0)) continue;
    const std::span<std::uint8_t> block(all.data() + k * block_bytes, block_bytes);
    // The repair comes first because the last two bytes of a stride may belong to an entry. It
    // works in place, on the buffer just read.
    if (!apply_index_fixup(block) || !read_entries(block, 0x18, entries)) {
      return Failure{damaged("$SII block " + std::to_string(k))};
    }
  }
  return entries;
}

}  // namespace

std::optional<std::string> sid_text(std::span<const std::uint8_t> sid) {
  if (sid.size() < 8 || sid[0] != 1) return std::nullopt;
  const std::size_t count = sid[1];
  // Bytes after the SID are allowed, as descriptor_owner passes everything from the owner's offset
  // to the descriptor's end. With 2 sub-authorities the SID takes 8 + 4 * 2 = 16 bytes; authority
  // 5 followed by 32 and 544 gives "S-1-5-32-544".
  if (count > MAX_SUB_AUTHORITIES || 8 + 4 * count > sid.size()) return std::nullopt;
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < 8; ++i) authority = authority << 8 | sid[i];  // big-endian, unlike the rest
  std::string text = "S-1-";
  // An authority that fits in 32 bits is written in decimal, a larger one as 0x and twelve hex
  // digits, which is 15 characters with the terminator.
  if (authority >> 32 == 0) {
    text += std::to_string(authority);
  } else {
    char hex[20];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  }
  for (std::size_t i = 0; i < count; ++i) text += "-" + std::to_string(read_u32(sid.data() + 8 + 4 * i));
  return text;
}

std::optional<std::string> descriptor_owner(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < 20 || descriptor[0] != 1) return std::nullopt;
  const std::size_t owner_at = read_u32(descriptor.data() + 4);
  // An offset of zero means that no owner is set. The upper check keeps subspan within its
  // precondition; sid_text then checks that the SID itself fits.
  if (owner_at == 0 || owner_at >= descriptor.size()) return std::nullopt;
  return sid_text(descriptor.subspan(owner_at));
}

Result<SecurityOwners, MftError> read_security_owners(Volume& volume, const MftLayout& layout) {
  const VolumeGeometry& geometry = layout.geometry;
  const StreamMap map(layout.runs, geometry.bytes_per_cluster);
  // With records of 1,024 bytes, record 9 starts at byte 9,216 of the MFT. The map turns that
  // position into places on the volume, since the MFT may lie in several runs.
  const auto pieces = map.pieces(SECURE_RECORD * geometry.record_size, geometry.record_size);
  if (!pieces || !layout.bitmap.is_in_use(SECURE_RECORD)) return Failure{damaged("its record is not in use")};
  auto read = read_record(volume, *pieces, geometry.record_size);
  if (!read) return Failure{read.error()};
  if (!read.value()) return Failure{damaged("its record fails its fix-up")};
  const std::vector<std::uint8_t>& record = *read.value();
  const SecureAttributes found = find_secure_attributes(record);
  if (!found.sds || !found.sii_root) {
    // An attribute list explains why the streams are absent from this record, so that case is not
    // reported as damage.
    return Failure{found.listed ? MftError::invalid("$Secure's streams lie in further records, which are not read")
                                : damaged("no $SDS or $SII")};
  }
  auto entries = read_sii(volume, geometry, found);
  if (!entries) return Failure{entries.error()};
  auto sds = attribute_value(volume, geometry, *found.sds, "$SDS");
  if (!sds) return Failure{sds.error()};
  const std::vector<std::uint8_t>& stream = sds.value();
  SecurityOwners owners;
  for (const SiiEntry& entry : entries.value()) {
    // Checking the offset first keeps the subtraction from wrapping, where a sum of offset and
    // length could overflow. The minimum length covers the header reads and the subtraction for
    // the descriptor's size.
    if (entry.length < SDS_HEADER_BYTES || entry.offset > stream.size() || entry.length > stream.size() - entry.offset) {
      return Failure{damaged("security id " + std::to_string(entry.security_id) + " points outside $SDS")};
    }
    const std::uint8_t* header = stream.data() + entry.offset;
    // The header in $SDS repeats the id and its own offset, so an index entry that leads to
    // another descriptor's bytes is caught before it gives files a wrong owner.
    if (read_u32(header + 4) != entry.security_id || read_u64(header + 8) != entry.offset) {
      return Failure{damaged("$SDS holds another descriptor where security id " + std::to_string(entry.security_id) +
                             " points")};
    }
    const std::span<const std::uint8_t> descriptor(header + SDS_HEADER_BYTES, entry.length - SDS_HEADER_BYTES);
    // If an id occurs twice, the later entry with a readable owner wins.
    if (auto owner = descriptor_owner(descriptor)) owners.insert_or_assign(entry.security_id, std::move(*owner));
  }
  return owners;
}

}  // namespace zds
