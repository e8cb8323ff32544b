// Decoding MFT records into the record table, a column store with one slot per in-use record.
// This is where a file's primary name, its extra hard-link names, its size and its time are
// decided, and which records are symbolic links.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/column.h"
#include "platform/result.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/mft_error.h"

namespace zds {

inline constexpr std::uint32_t NO_RECORD = 0xFFFF'FFFF;
inline constexpr std::uint8_t NO_NAME = 0xFF;
// While records are decoded: the slot's base record is in use and no name has been seen yet.
// Once all are decoded, a slot still marked so ends without a name, which is damage.
inline constexpr std::uint8_t NAME_AWAITED = 0xFE;
// NTFS reserves records 12 to 23 (16 to 23 for $MFT's own extension records); they may be in
// use without a name, which every other base record in use has.
inline constexpr std::uint64_t FIRST_RESERVED_RECORD = 12;
inline constexpr std::uint64_t FIRST_USER_RECORD = 24;
inline constexpr std::uint8_t NAME_SPACE_DOS = 2;
inline constexpr std::uint8_t NAME_SPACE_WIN32_AND_DOS = 3;
inline constexpr std::uint32_t ATTR_SECURITY_DESCRIPTOR = 0x50;
inline constexpr std::uint32_t OWN_DESCRIPTOR = 0x8000'0000;

// A further name of a record (a hard link), in the order met.
struct NameLink {
  std::uint32_t dense = 0;
  std::uint32_t parent_record = 0;
  std::uint32_t name_start = 0;
  std::uint32_t name_length = 0;
};

// What the records of a volume claim that cannot be so. A scan that finds any of it is not
// believed: the folder is walked instead, and the walk reports what it cannot read itself.
struct MftDamage {
  std::uint64_t undecodable_records = 0;  // in use by the bitmap, yet no valid FILE record, or an unreadable reparse tag
  std::uint64_t malformed_records = 0;    // an attribute runs past its bounds, or the walk of them misses the end
  std::uint64_t nameless_records = 0;     // a file or folder in use that ends without any name
  std::uint64_t impossible_sizes = 0;     // larger than the data's own allocation, or than the volume
  std::uint64_t unplaced_names = 0;       // names whose chain of parents never reaches the root

  std::uint64_t damaged_records() const { return undecodable_records + malformed_records + nameless_records; }
  bool any() const { return damaged_records() != 0 || impossible_sizes != 0 || unplaced_names != 0; }
};

// The damage in words, for the line that says why the MFT was not used: "1 damaged record",
// "3 damaged records, 1 impossible size, 2 names off the tree". Empty when there is none.
std::string describe_damage(const MftDamage& damage);

// Which records are symbolic links, besides reparse points whose tag has the name-surrogate
// bit (what Windows lists as links and junctions). ntfs-3g also shows its Interix form as
// symbolic links (a system file whose data starts with "IntxLNK\1"), which to Windows is an
// ordinary file; the MFT read leaves those out only where the walk it stands in for would, on an
// ntfs-3g mount.
enum class SymlinkForms { NameSurrogates, NameSurrogatesAndInterix };

// Data of a slot whose first bytes decide whether it is a symbolic link: a non-resident reparse
// point's tag, or the first bytes of a possible Interix symlink (NO_CLUSTER: resident, already
// matched).
struct SymlinkCandidate {
  std::uint32_t dense = 0;
  std::uint64_t cluster = 0;
};
inline constexpr std::uint64_t NO_CLUSTER = ~std::uint64_t{0};

// The reparse tag bit of name surrogates, and the first bytes of an Interix symlink's data.
inline constexpr std::uint32_t REPARSE_NAME_SURROGATE = 0x2000'0000;
inline constexpr std::array<std::uint8_t, 8> INTERIX_SYMLINK_MAGIC{'I', 'n', 't', 'x', 'L', 'N', 'K', 1};

// One slot per in-use record (its dense index); columns sized once before decoding, each in a
// block filled at once rather than page by page.
struct MftRecordTable {
  Column<std::uint32_t> parent_record;  // low 32 bits of the primary name's parent
  Column<std::uint64_t> data_size;      // length of the unnamed $DATA
  Column<std::uint64_t> disk_size;      // the space it takes; empty unless a scan asked for it
  Column<std::int64_t> mtime;           // seconds since 1970, NO_TIME when the record gives none
  // The security id of $STANDARD_INFORMATION (0: none); with OWN_DESCRIPTOR set, the index in
  // own_descriptor_owners of the owner that the record's own $SECURITY_DESCRIPTOR names. Empty
  // unless a scan asked for owners.
  Column<std::uint32_t> security_id;
  std::vector<std::string> own_descriptor_owners;
  std::unordered_map<std::string, std::uint32_t> own_descriptor_index;
  Column<std::uint8_t> is_dir;
  Column<std::uint16_t> sequence;  // the base record's sequence number, which file references carry
  Column<std::uint32_t> name_start;
  Column<std::uint32_t> name_length;
  Column<std::uint8_t> name_space;  // of the primary name; NO_NAME until one is seen
  std::string name_buffer;               // every decoded name, back to back
  std::vector<NameLink> links;
  // The UTF-16 form of names that hold an unpaired surrogate, by their start in name_buffer,
  // where they are shown with U+FFFD; almost always empty.
  std::unordered_map<std::uint32_t, std::u16string> raw_names;
  // Slots of symbolic links and junctions, which are left out of the tree as the walk leaves
  // them out; and reparse points whose tag is still to be read from the volume. Both almost
  // always empty.
  std::vector<std::uint32_t> symlink_slots;
  std::vector<SymlinkCandidate> reparse_clusters;
  // Only with SymlinkForms::NameSurrogatesAndInterix: slots of system files, ascending, and the
  // small unnamed data that may hold an Interix symlink (checked against those slots at the end).
  bool interix_symlinks = false;
  std::vector<std::uint32_t> system_slots;
  std::vector<SymlinkCandidate> interix_candidates;
  MftDamage damage;
  // The volume's length: no file's allocation can be larger. Unbounded unless told.
  std::uint64_t volume_bytes = ~std::uint64_t{0};

  static MftRecordTable with_slots(std::uint32_t slots, bool disk_sizes = false, bool owners = false);
  std::uint32_t slots() const { return static_cast<std::uint32_t>(parent_record.size()); }
};


// Folds one record (repaired in place) into the table; free and orphaned extension records change
// nothing, and a record in use that is no valid FILE record only counts as damage. `mft_extensions` (ascending) are the records that belong to record 0
// although their base reference reads 0.
void decode_record(std::span<std::uint8_t> record, std::uint64_t record_number, const MftBitmap& bitmap,
                   MftRecordTable& table, std::span<const std::uint64_t> mft_extensions = {});

// Counts the slots whose base record was in use but which ended without a name, once every
// record is decoded, and leaves them without one.
void count_nameless_records(MftRecordTable& table);

// Leaves the slots (ascending) out of the table: their names are forgotten, so that neither they
// nor their further names reach the tree, nor count as names the tree should hold.
void leave_out_slots(MftRecordTable& table, std::span<const std::uint32_t> sorted_slots);

// Leaves the slots of symbolic links and junctions out of the table: their names are forgotten,
// so that neither they nor their further names reach the tree.
void leave_out_symlinks(MftRecordTable& table);

}  // namespace zds
