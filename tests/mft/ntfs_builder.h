// Builders of NTFS structures for the tests: FILE records with chosen attributes, mapping
// pairs, and whole small volumes held in memory. They write only the fields the scanner reads,
// so each test shows exactly which bytes a behaviour depends on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scanner/mft/bytes.h"

namespace zds::test {

inline constexpr std::uint8_t WIN32_NAME = 1;
inline constexpr std::uint8_t DOS_NAME = 2;
inline constexpr std::uint8_t POSIX_NAME = 0;
inline constexpr std::uint8_t WIN32_AND_DOS = 3;
inline constexpr std::uint16_t IN_USE = 1;
inline constexpr std::uint16_t DIRECTORY = 2;

// 100-ns ticks since 1601 of a Unix second count.
inline std::uint64_t file_time(std::int64_t unix_seconds) {
  return static_cast<std::uint64_t>((unix_seconds + 11'644'473'600LL) * 10'000'000LL);
}

// One mapping pair: `length` clusters at `delta` clusters from the previous run (no offset
// field when `sparse`). Field widths are the smallest that hold the values.
std::vector<std::uint8_t> run_pair(std::uint64_t length, std::int64_t delta, bool sparse = false);
// Pairs for runs given as (start cluster, count), followed by the 0 terminator.
std::vector<std::uint8_t> mapping_pairs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs);

// One $ATTRIBUTE_LIST entry: attribute `type` (named when name_length > 0) held by `record`.
std::vector<std::uint8_t> list_entry(std::uint32_t type, std::uint64_t record, std::uint8_t name_length = 0);
// Entries back to back, as a list's value.
std::vector<std::uint8_t> attribute_list(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries);

class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t record_size = 1024, std::uint16_t flags = IN_USE, std::uint64_t base = 0);

  // A resident attribute with `value`; `name` makes it a named one (an alternate stream).
  RecordBuilder& resident(std::uint32_t type, const std::vector<std::uint8_t>& value, const std::u16string& name = u"");
  // A non-resident attribute header with the given mapping pairs.
  RecordBuilder& nonresident(std::uint32_t type, std::uint64_t starting_vcn, std::uint64_t data_size,
                             const std::vector<std::uint8_t>& pairs, const std::u16string& name = u"");
  RecordBuilder& file_name(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space = WIN32_NAME);
  RecordBuilder& standard_information(std::uint64_t modified_file_time);
  // Any bytes as an attribute, for malformed cases.
  RecordBuilder& raw(const std::vector<std::uint8_t>& attribute);

  // The record with its end marker, bytes-in-use and update sequence applied (stride ends moved
  // into the sequence array and replaced by `usn`), as it lies on disk.
  std::vector<std::uint8_t> finish(std::uint16_t usn = 0x0101) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_;
};

// A small NTFS volume in memory: boot sector, an MFT of contiguous records at cluster
// `mft_cluster` (or laid out through `mft_runs`), record 0 describing the MFT with $DATA and a
// resident $BITMAP.
struct ImageBuilder {
  std::uint64_t record_size = 1024;
  std::uint16_t bytes_per_sector = 512;
  std::uint8_t sectors_per_cluster = 8;
  std::uint64_t mft_cluster = 4;
  std::uint64_t record_count = 64;
  // (start cluster, cluster count) of a fragmented MFT, in VCN order; the runs need not hold
  // whole records. Empty: one run at mft_cluster.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mft_runs;
  std::map<std::uint64_t, std::vector<std::uint8_t>> records;  // finished records; others are free
  // The volume's length in clusters, at least; by default it ends just after the MFT. A file's
  // clusters must lie on the volume, or the scan calls its size impossible.
  std::uint64_t volume_clusters = 0;

  std::uint64_t cluster_bytes() const { return std::uint64_t{bytes_per_sector} * sectors_per_cluster; }
  // The MFT's runs: mft_runs, or the one contiguous run.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs() const;
  // $BITMAP bytes with the given records, 0 and 5 in use.
  std::vector<std::uint8_t> bitmap() const;
  // Puts record 0 ($MFT) and record 5 (the root) in place if the test has not.
  std::vector<std::uint8_t> build() const;
};

}  // namespace zds::test
