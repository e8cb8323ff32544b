// Everything before the bulk read of the MFT: the boot sector and geometry, record 0 with the
// MFT's own runs and size, the in-use bitmap, and the plan of large reads that skips free
// stretches of the table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/record.h"
#include "scanner/mft/volume.h"

namespace zds {

// Which MFT records are in use, with a prefix count per 64-bit word so that the in-use records
// can be numbered densely (their slot in the record table) in constant time.
struct MftBitmap {
  std::vector<std::uint64_t> words;
  std::vector<std::uint32_t> prefix_counts;
  std::uint64_t in_use_count = 0;

  // Built from the $BITMAP bytes; records at or above record_count are never in use.
  static MftBitmap from_bytes(std::span<const std::uint8_t> bytes, std::uint64_t record_count);
  // Records 0 .. record_count - 1 all in use: what we assume when $BITMAP cannot be read.
  static MftBitmap all_in_use(std::uint64_t record_count);

  bool is_in_use(std::uint64_t record) const {
    const std::uint64_t word = record / 64;
    return word < words.size() && ((words[word] >> (record % 64)) & 1) != 0;
  }
  // The slot of an in-use record: the number of in-use records below it.
  std::uint32_t dense_index(std::uint64_t record) const;
};

// Records first_record .. first_record + record_count - 1 of the MFT, read from `pieces` back to
// back: one piece inside a run, more when the chunk goes on into the next runs.
struct ReadChunk {
  std::uint64_t first_record = 0;
  std::uint64_t record_count = 0;
  std::vector<ReadPiece> pieces;
  friend bool operator==(const ReadChunk&, const ReadChunk&) = default;
};

inline constexpr std::uint64_t ROOT_RECORD = 5;

struct MftLayout {
  VolumeGeometry geometry;
  std::vector<DataRun> runs;  // the MFT's own runs, in VCN order
  std::uint64_t record_count = 0;
  MftBitmap bitmap;
  std::vector<ReadChunk> chunks;
  std::vector<std::uint64_t> mft_extensions;  // $MFT's extension records, ascending
};

inline constexpr std::uint32_t MAX_CHUNK_BYTES = 8u << 20;

// Checks the boot sector, reads record 0, finds the MFT's runs, size, bitmap and extension
// records, and plans the reads. A layout that would read nothing, or whose root folder (record 5)
// is not in use, is an error: such a volume has to be walked instead.
Result<MftLayout, MftError> locate_mft(Volume& volume);

// Chunks of up to 8 MiB of consecutive records, skipping free stretches longer than 64 records.
// A chunk may go on from one run into the next, so a record that straddles two runs is read
// from both.
std::vector<ReadChunk> plan_reads(const std::vector<DataRun>& runs, const VolumeGeometry& geometry,
                                  std::uint64_t record_count, const MftBitmap& bitmap);

}  // namespace zds
