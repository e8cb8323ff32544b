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
inline constexpr std::uint32_t ATTR_END = 0xFFFF'FFFF;

// Where the volume's sizes come from, and the bound every size read from it is checked against.
struct VolumeGeometry {
  std::uint16_t bytes_per_sector = 0;
  std::uint8_t sectors_per_cluster = 0;
  std::uint64_t bytes_per_cluster = 0;
  std::uint64_t record_size = 0;
  std::uint64_t mft_start_cluster = 0;
  // The volume's length in bytes (from the system, else from the boot sector): no buffer sized
  // from on-disk data may exceed it, and no run may reach past it.
  std::uint64_t volume_bytes = 0;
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

// Walks the attributes of a record, stopping at the end marker or at the first attribute that
// does not fit; once stopped it stays stopped.
class AttributeCursor {
 public:
  explicit AttributeCursor(std::span<const std::uint8_t> record);
  std::optional<Attribute> next();

 private:
  std::span<const std::uint8_t> record_;
  std::size_t pos_ = 0;
  std::size_t limit_ = 0;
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
// $ATTRIBUTE_LIST into extension records, which are located through `mft_runs` (or, when none
// is given, the runs record 0 itself holds for that type).
Result<AttributeData, MftError> find_attribute(Volume& volume, const VolumeGeometry& geometry,
                                               std::span<const std::uint8_t> record0, std::uint32_t type,
                                               const std::vector<DataRun>* mft_runs);

// Volume byte offset of MFT record `record` through the MFT's runs; nothing when the record lies
// beyond the runs or straddles two of them.
std::optional<std::uint64_t> record_offset(const std::vector<DataRun>& runs, std::uint64_t bytes_per_cluster,
                                           std::uint64_t record_size, std::uint64_t record);

}  // namespace zds
