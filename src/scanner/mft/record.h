// Low-level readers of the NTFS on-disk format: one FILE record and its fix-up, the attribute
// walk, mapping pairs (data runs), the bytes of a non-resident attribute, and the lookup of an
// attribute of $MFT's own record 0 even when its extents are spread over extension records.
// Nothing here trusts the volume: every field is bounds-checked before it is read, malformed
// structures end a walk rather than fail it, and only reads of the volume produce errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/volume.h"

namespace zds {

inline constexpr std::uint32_t ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr std::uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr std::uint32_t ATTR_FILE_NAME = 0x30;
inline constexpr std::uint32_t ATTR_DATA = 0x80;
inline constexpr std::uint32_t ATTR_BITMAP = 0xB0;
inline constexpr std::uint32_t ATTR_REPARSE_POINT = 0xC0;
inline constexpr std::uint32_t ATTR_END = 0xFFFF'FFFF;

// The record a file reference names: its low 48 bits. The high 16 are the record's sequence
// number, which tells a reuse of the record from the file that held it before.
constexpr std::uint64_t record_number_of(std::uint64_t file_reference) { return file_reference & 0x0000'FFFF'FFFF'FFFF; }

// Where the volume's sizes come from, and the bound every size read from it is checked against.
struct VolumeGeometry {
  std::uint16_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t bytes_per_cluster = 0;
  std::uint64_t record_size = 0;
  std::uint64_t mft_start_cluster = 0;
  // The volume's length in bytes (from the system, else from the boot sector): no buffer sized
  // from on-disk data may exceed it, and no run may reach past it.
  std::uint64_t volume_bytes = 0;
  // The volume's serial number (boot sector, 0x48); Windows reports its low 32 bits as the
  // volume of every file on it.
  std::uint64_t serial = 0;
};

struct DataRun {
  std::uint64_t start_cluster = 0;
  std::uint64_t cluster_count = 0;
  friend bool operator==(const DataRun&, const DataRun&) = default;
};

// The decoded run list of one extent of a non-resident attribute.
struct RunFragment {
  std::vector<DataRun> runs;
  std::uint64_t starting_vcn = 0;
  bool has_size = false;  // the extent starts at VCN 0 and so carries the attribute's size
  std::uint64_t data_size = 0;
};

// What find_attribute found: all extents' runs in VCN order with the data size, a copy of a
// resident value, or nothing.
struct AttributeData {
  enum class Kind { NotFound, Runs, Resident };
  Kind kind = Kind::NotFound;
  std::vector<DataRun> runs;
  std::uint64_t data_size = 0;
  std::vector<std::uint8_t> resident;
};

// One attribute yielded by the cursor: its type and all of its bytes (header included).
struct Attribute {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> bytes;

  bool is_resident() const { return bytes[0x08] == 0; }
  bool is_unnamed() const { return bytes[0x09] == 0; }
};

// Repairs a FILE record in place from its update sequence (512-byte strides). False when the
// record is damaged: no "FILE" signature, an impossible sequence array, or a stride mismatch.
bool apply_fixup(std::span<std::uint8_t> record);

// Reads and repairs the record of `record_size` bytes at `offset`; no record when it is damaged.
Result<std::optional<std::vector<std::uint8_t>>, MftError> read_record(Volume& volume, std::uint64_t offset,
                                                                        std::uint64_t record_size);
// The same for a record that lies in `pieces` (more than one when it spans runs of the MFT).
Result<std::optional<std::vector<std::uint8_t>>, MftError> read_record(Volume& volume, std::span<const ReadPiece> pieces,
                                                                        std::uint64_t record_size);

// Walks the attributes of a record, stopping at the end marker or at the first attribute that
// does not fit; once stopped it stays stopped.
class AttributeCursor {
 public:
  explicit AttributeCursor(std::span<const std::uint8_t> record);
  std::optional<Attribute> next();
  // Once next() has ended: whether the walk stopped at the end marker, within the record's bytes
  // in use. A walk that stopped anywhere else met an attribute that does not fit, and what lay
  // behind it is unknown.
  bool reached_end() const;

 private:
  std::span<const std::uint8_t> record_;
  std::size_t pos_ = 0;
  std::size_t limit_ = 0;
  std::size_t end_ = 0;  // the limit the walk began with
};

// The value of a resident attribute, when the attribute is long enough and the value lies
// inside it.
std::optional<std::span<const std::uint8_t>> resident_value(std::span<const std::uint8_t> attribute);

// Decodes a mapping-pairs list; nothing when it is malformed. Sparse runs are left out.
std::optional<std::vector<DataRun>> decode_runs(std::span<const std::uint8_t> pairs);

// The extent a non-resident attribute describes; nothing when the header is too short.
std::optional<RunFragment> read_extent(std::span<const std::uint8_t> attribute);

// The first `data_size` bytes of a non-resident attribute, read run by run. Runs reaching past
// the volume, and sizes larger than the volume, are end of data.
Result<std::vector<std::uint8_t>, MftError> read_nonresident(Volume& volume, const std::vector<DataRun>& runs,
                                                             std::uint64_t bytes_per_cluster, std::uint64_t data_size,
                                                             std::uint64_t volume_bytes);

// Finds the unnamed attribute of type `type` in $MFT's record 0, following its
// $ATTRIBUTE_LIST into extension records. Those are located through `mft_runs` when given, or
// else through the extents of `type` found so far, from VCN 0 on as far as they join up, so
// that an extension record lying in a later extent is still found once the record describing
// that extent has been read.
Result<AttributeData, MftError> find_attribute(Volume& volume, const VolumeGeometry& geometry,
                                               std::span<const std::uint8_t> record0, std::uint32_t type,
                                               const std::vector<DataRun>* mft_runs);

// The records other than 0 that record 0's $ATTRIBUTE_LIST names, ascending and without
// repeats: $MFT's own extension records. Their base reference is record 0, which reads the same
// as the 0 of a base record, so this list is the only thing that tells them apart.
Result<std::vector<std::uint64_t>, MftError> mft_extension_records(Volume& volume, const VolumeGeometry& geometry,
                                                                   std::span<const std::uint8_t> record0);

// Where the bytes of the MFT lie on the volume, through its runs in VCN order. Runs need not
// hold whole records: with clusters smaller than records, a record can begin in one run and
// end in the next, and is then read in pieces.
class StreamMap {
 public:
  StreamMap(const std::vector<DataRun>& runs, std::uint64_t bytes_per_cluster);
  // Adds the run that follows the ones already mapped.
  void append(const DataRun& run);
  // How many bytes from the start of the MFT the runs cover.
  std::uint64_t covered() const { return ends_.empty() ? 0 : ends_.back(); }
  // The volume pieces holding MFT bytes begin .. begin + length - 1, in order; nothing when the
  // runs do not cover them all.
  std::optional<std::vector<ReadPiece>> pieces(std::uint64_t begin, std::uint64_t length) const;

 private:
  std::uint64_t bytes_per_cluster_;
  std::vector<std::uint64_t> ends_;            // MFT offset where each run ends
  std::vector<std::uint64_t> volume_offsets_;  // where each run starts on the volume (wrapping)
  bool full_ = false;                          // a run's end overflowed: later runs cannot be placed
};

}  // namespace zds
