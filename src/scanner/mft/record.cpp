#include "scanner/mft/record.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "scanner/mft/bytes.h"

namespace zds {
namespace {

constexpr std::size_t STRIDE = 512;
constexpr std::size_t LIST_ENTRY_MIN = 26;  // through the record reference at 0x10..0x18
// No $ATTRIBUTE_LIST of $MFT comes near this (each entry names one extent of a few clusters);
// a larger one on a damaged volume is read no further than this.
constexpr std::uint64_t MAX_ATTRIBUTE_LIST_BYTES = 64ull << 20;

bool has_file_signature(std::span<const std::uint8_t> record) {
  return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

// The bytes of the $ATTRIBUTE_LIST attribute `list`, resident or not; nothing when it has none.
Result<std::optional<std::vector<std::uint8_t>>, MftError> attribute_list_bytes(
    Volume& volume, const VolumeGeometry& geometry, std::span<const std::uint8_t> list) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  if (Attribute{ATTR_ATTRIBUTE_LIST, list}.is_resident()) {
    const auto value = resident_value(list);
    if (!value) return Out{};
    return Out{std::vector<std::uint8_t>(value->begin(), value->end())};
  }
  if (list.size() < 0x38) return Out{};
  const std::size_t pairs_at = read_u16(list.data() + 0x20);
  std::vector<DataRun> runs;
  if (pairs_at <= list.size()) runs = decode_runs(list.subspan(pairs_at)).value_or(std::vector<DataRun>{});
  const std::uint64_t size = std::min(read_u64(list.data() + 0x30), MAX_ATTRIBUTE_LIST_BYTES);
  auto bytes = read_nonresident(volume, runs, geometry.bytes_per_cluster, size, geometry.volume_bytes);
  if (!bytes) return Failure{bytes.error()};
  return Out{std::move(bytes).value()};
}

// Record numbers other than 0 named by record 0's $ATTRIBUTE_LIST, ascending and without repeats:
// those of unnamed attributes of type `type`, or of every attribute when no type is given.
// Nothing when record 0 has no list.
Result<std::vector<std::uint64_t>, MftError> listed_records(Volume& volume, const VolumeGeometry& geometry,
                                                            std::span<const std::uint8_t> record0,
                                                            std::optional<std::uint32_t> type) {
  std::optional<std::span<const std::uint8_t>> list_attribute;
  AttributeCursor cursor(record0);
  while (const auto attribute = cursor.next()) {
    if (attribute->type == ATTR_ATTRIBUTE_LIST) list_attribute = attribute->bytes;  // the last one counts
  }
  std::vector<std::uint64_t> records;
  if (!list_attribute) return records;
  auto list = attribute_list_bytes(volume, geometry, *list_attribute);
  if (!list) return Failure{list.error()};
  if (!list.value()) return records;
  const std::vector<std::uint8_t>& entries = **list;
  for (std::size_t pos = 0; pos + LIST_ENTRY_MIN <= entries.size();) {
    const std::uint8_t* entry = entries.data() + pos;
    const std::size_t length = read_u16(entry + 4);
    if (length == 0) break;
    pos += length;
    const std::uint64_t record = record_number_of(read_u64(entry + 0x10));
    if (record == 0) continue;  // record 0's own attributes
    if (type && (read_u32(entry) != *type || entry[6] != 0)) continue;
    records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}

// The MFT's runs from VCN 0 on, as far as the extents found so far join up without a gap: where
// $MFT's extension records can be looked for before the whole run list is known. $MFT is never
// sparse, so an extent's clusters tell where the next one starts.
class JoinedRuns {
 public:
  explicit JoinedRuns(std::uint64_t bytes_per_cluster) : map_({}, bytes_per_cluster) {}

  void add(const RunFragment& fragment) {
    waiting_.emplace(fragment.starting_vcn, fragment.runs);
    for (auto next = waiting_.find(next_vcn_); next != waiting_.end(); next = waiting_.find(next_vcn_)) {
      std::uint64_t clusters = 0;
      for (const DataRun& run : next->second) {
        map_.append(run);
        clusters = checked_add(clusters, run.cluster_count).value_or(~std::uint64_t{0});
      }
      waiting_.erase(next);
      next_vcn_ = checked_add(next_vcn_, clusters).value_or(~std::uint64_t{0});
    }
  }
  const StreamMap& map() const { return map_; }

 private:
  StreamMap map_;
  std::uint64_t next_vcn_ = 0;
  std::multimap<std::uint64_t, std::vector<DataRun>> waiting_;  // extents beyond a gap, by starting VCN
};

// Adds the extents of `type` found in extension record `record` to `fragments`.
void collect_extension_extents(std::span<const std::uint8_t> record, std::uint32_t type,
                               std::vector<RunFragment>& fragments) {
  AttributeCursor cursor(record);
  while (const auto attribute = cursor.next()) {
    if (attribute->type != type || !attribute->is_unnamed() || attribute->is_resident()) continue;
    if (auto extent = read_extent(attribute->bytes)) fragments.push_back(std::move(*extent));
  }
}

std::vector<DataRun> runs_of(const std::vector<RunFragment>& fragments) {
  std::vector<DataRun> runs;
  for (const auto& fragment : fragments) runs.insert(runs.end(), fragment.runs.begin(), fragment.runs.end());
  return runs;
}

AttributeData merge_fragments(std::vector<RunFragment> fragments) {
  AttributeData data;
  if (fragments.empty()) return data;
  std::stable_sort(fragments.begin(), fragments.end(),
                   [](const RunFragment& a, const RunFragment& b) { return a.starting_vcn < b.starting_vcn; });
  data.kind = AttributeData::Kind::Runs;
  const auto sized = std::find_if(fragments.begin(), fragments.end(), [](const RunFragment& f) { return f.has_size; });
  data.data_size = sized == fragments.end() ? 0 : sized->data_size;
  data.runs = runs_of(fragments);
  return data;
}

}  // namespace

bool apply_fixup(std::span<std::uint8_t> record) {
  if (!has_file_signature(record) || record.size() < 8) return false;
  const std::size_t offset = read_u16(record.data() + 0x04);
  const std::size_t count = read_u16(record.data() + 0x06);
  if (count < 2 || offset + 2 * count > record.size() || (count - 1) * STRIDE > record.size()) return false;
  const std::uint8_t* usn = record.data() + offset;
  // Check every stride before repairing any, so a damaged record is left as it was read.
  for (std::size_t j = 1; j < count; ++j) {
    if (std::memcmp(record.data() + STRIDE * j - 2, usn, 2) != 0) return false;
  }
  for (std::size_t j = 1; j < count; ++j) std::memcpy(record.data() + STRIDE * j - 2, usn + 2 * j, 2);
  return true;
}

Result<std::optional<std::vector<std::uint8_t>>, MftError> read_record(Volume& volume, std::uint64_t offset,
                                                                        std::uint64_t record_size) {
  const ReadPiece whole{offset, record_size};
  return read_record(volume, std::span(&whole, 1), record_size);
}

Result<std::optional<std::vector<std::uint8_t>>, MftError> read_record(Volume& volume, std::span<const ReadPiece> pieces,
                                                                        std::uint64_t record_size) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  std::vector<std::uint8_t> record(record_size, 0);
  if (auto failure = read_pieces(volume, pieces, record)) return Failure{std::move(*failure)};
  if (!apply_fixup(record)) return Out{};
  return Out{std::move(record)};
}

AttributeCursor::AttributeCursor(std::span<const std::uint8_t> record) : record_(record) {
  if (record.size() < 0x1C) return;  // too short for the header fields: nothing to walk
  pos_ = read_u16(record.data() + 0x14);
  limit_ = std::min<std::size_t>(record.size(), read_u32(record.data() + 0x18));
  end_ = limit_;
}

bool AttributeCursor::reached_end() const {
  // A stop leaves the position where it stopped. The end marker takes 8 bytes, so it may sit
  // where no attribute header would fit.
  return pos_ + 4 <= end_ && read_u32(record_.data() + pos_) == ATTR_END;
}

std::optional<Attribute> AttributeCursor::next() {
  if (pos_ + 16 > limit_) return std::nullopt;
  const std::uint32_t type = read_u32(record_.data() + pos_);
  const std::uint32_t length = read_u32(record_.data() + pos_ + 4);
  if (type == ATTR_END || length < 16 || length > limit_ - pos_) {
    limit_ = 0;  // stopped for good, where it stopped
    return std::nullopt;
  }
  Attribute attribute{type, record_.subspan(pos_, length)};
  pos_ += length;
  return attribute;
}

std::optional<std::span<const std::uint8_t>> resident_value(std::span<const std::uint8_t> attribute) {
  if (attribute.size() < 24) return std::nullopt;
  const std::uint64_t length = read_u32(attribute.data() + 0x10);
  const std::uint64_t offset = read_u16(attribute.data() + 0x14);
  if (offset + length > attribute.size()) return std::nullopt;
  return attribute.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

std::optional<std::vector<DataRun>> decode_runs(std::span<const std::uint8_t> pairs) {
  std::vector<DataRun> runs;
  std::uint64_t lcn = 0;
  std::size_t pos = 0;
  while (pos < pairs.size() && pairs[pos] != 0) {
    const std::size_t length_bytes = pairs[pos] & 0x0F;
    const std::size_t offset_bytes = pairs[pos] >> 4;
    if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8) return std::nullopt;
    if (pairs.size() - pos < 1 + length_bytes + offset_bytes) return std::nullopt;
    const std::uint64_t length = read_uint_n(pairs.data() + pos + 1, length_bytes);
    if (offset_bytes > 0) {
      std::uint64_t delta = read_uint_n(pairs.data() + pos + 1 + length_bytes, offset_bytes);
      const unsigned bits = static_cast<unsigned>(8 * offset_bytes);
      if (bits < 64 && (delta >> (bits - 1)) != 0) delta |= ~std::uint64_t{0} << bits;  // sign-extend
      lcn += delta;  // wraps, as a negative step must
      runs.push_back({lcn, length});
    }
    pos += 1 + length_bytes + offset_bytes;
  }
  return runs;
}

std::optional<RunFragment> read_extent(std::span<const std::uint8_t> attribute) {
  if (attribute.size() < 0x22) return std::nullopt;
  const std::size_t pairs_at = read_u16(attribute.data() + 0x20);
  if (pairs_at > attribute.size()) return std::nullopt;
  RunFragment fragment;
  fragment.starting_vcn = read_u64(attribute.data() + 0x10);
  if (fragment.starting_vcn == 0) {
    if (attribute.size() < 0x38) return std::nullopt;
    fragment.has_size = true;
    fragment.data_size = read_u64(attribute.data() + 0x30);
  }
  fragment.runs = decode_runs(attribute.subspan(pairs_at)).value_or(std::vector<DataRun>{});
  return fragment;
}

Result<std::vector<std::uint8_t>, MftError> read_nonresident(Volume& volume, const std::vector<DataRun>& runs,
                                                             std::uint64_t bytes_per_cluster, std::uint64_t data_size,
                                                             std::uint64_t volume_bytes) {
  // A size the volume cannot hold is damage; failing here keeps it from sizing a buffer.
  if (data_size > volume_bytes) return Failure{MftError::end_of_data()};
  if (bytes_per_cluster == 0) return Failure{MftError::end_of_data()};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(data_size));
  for (const DataRun& run : runs) {
    if (bytes.size() >= data_size) break;
    if (run.cluster_count == 0) continue;
    const auto run_bytes = checked_mul(run.cluster_count, bytes_per_cluster);
    const auto offset = checked_mul(run.start_cluster, bytes_per_cluster);
    if (!run_bytes || !offset) return Failure{MftError::end_of_data()};
    // Whole clusters of what is still wanted: a volume handle on Windows reads only whole
    // sectors, and the result is cut to data_size at the end anyway.
    const std::uint64_t wanted = data_size - bytes.size();
    const std::uint64_t take = std::min<std::uint64_t>(*run_bytes, wanted + (bytes_per_cluster - wanted % bytes_per_cluster) % bytes_per_cluster);
    const auto end = checked_add(*offset, take);
    if (!end || *end > volume_bytes) return Failure{MftError::end_of_data()};
    const std::size_t before = bytes.size();
    bytes.resize(before + static_cast<std::size_t>(take));
    if (auto failure = volume.read_exact(*offset, std::span(bytes).subspan(before))) return Failure{std::move(*failure)};
  }
  if (bytes.size() > data_size) bytes.resize(static_cast<std::size_t>(data_size));
  return bytes;
}

StreamMap::StreamMap(const std::vector<DataRun>& runs, std::uint64_t bytes_per_cluster)
    : bytes_per_cluster_(bytes_per_cluster) {
  ends_.reserve(runs.size());
  volume_offsets_.reserve(runs.size());
  for (const DataRun& run : runs) append(run);
}

void StreamMap::append(const DataRun& run) {
  if (full_) return;
  const auto bytes = checked_mul(run.cluster_count, bytes_per_cluster_);
  const auto end = bytes ? checked_add(covered(), *bytes) : std::nullopt;
  if (!end) {
    full_ = true;
    return;
  }
  ends_.push_back(*end);
  // A damaged cluster number wraps here like any other volume offset; reading there then fails.
  volume_offsets_.push_back(run.start_cluster * bytes_per_cluster_);
}

std::optional<std::vector<ReadPiece>> StreamMap::pieces(std::uint64_t begin, std::uint64_t length) const {
  const auto end = checked_add(begin, length);
  if (!end || *end > covered()) return std::nullopt;
  std::vector<ReadPiece> out;
  // The first run that ends after `begin`, then on run by run until `end`.
  auto i = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), begin) - ends_.begin());
  for (std::uint64_t at = begin; at < *end; ++i) {
    const std::uint64_t run_start = i == 0 ? 0 : ends_[i - 1];
    const std::uint64_t take = std::min(*end, ends_[i]) - at;
    if (take == 0) continue;  // a run of no clusters
    const std::uint64_t offset = volume_offsets_[i] + (at - run_start);
    if (!out.empty() && out.back().volume_offset + out.back().length == offset) {
      out.back().length += take;  // runs that happen to adjoin on the volume: one read
    } else {
      out.push_back({offset, take});
    }
    at += take;
  }
  return out;
}

Result<AttributeData, MftError> find_attribute(Volume& volume, const VolumeGeometry& geometry,
                                               std::span<const std::uint8_t> record0, std::uint32_t type,
                                               const std::vector<DataRun>* mft_runs) {
  std::vector<RunFragment> fragments;
  AttributeCursor cursor(record0);
  while (const auto attribute = cursor.next()) {
    if (attribute->type != type || !attribute->is_unnamed()) continue;
    if (attribute->is_resident()) {
      const auto value = resident_value(attribute->bytes);
      if (!value) continue;
      AttributeData data;
      data.kind = AttributeData::Kind::Resident;
      data.resident.assign(value->begin(), value->end());
      return data;
    }
    if (auto extent = read_extent(attribute->bytes)) fragments.push_back(std::move(*extent));
  }
  auto records = listed_records(volume, geometry, record0, type);
  if (!records) return Failure{records.error()};
  if (records->empty()) return merge_fragments(std::move(fragments));

  // Extension records are looked for in ascending order, so that each lies in the extents known
  // by then: those of record 0 and of the extension records read before it.
  const StreamMap given(mft_runs != nullptr ? *mft_runs : std::vector<DataRun>{}, geometry.bytes_per_cluster);
  JoinedRuns joined(geometry.bytes_per_cluster);
  for (const RunFragment& fragment : fragments) joined.add(fragment);
  const StreamMap& locator = mft_runs != nullptr ? given : joined.map();
  for (const std::uint64_t record : records.value()) {
    const auto begin = checked_mul(record, geometry.record_size);
    const auto pieces = begin ? locator.pieces(*begin, geometry.record_size) : std::nullopt;
    if (!pieces) continue;  // beyond the extents known
    auto extension = read_record(volume, *pieces, geometry.record_size);
    if (!extension) return Failure{extension.error()};
    if (!extension.value()) continue;  // damaged: its extents are lost
    const std::size_t known = fragments.size();
    collect_extension_extents(**extension, type, fragments);
    for (std::size_t i = known; i < fragments.size(); ++i) joined.add(fragments[i]);
  }
  return merge_fragments(std::move(fragments));
}

Result<std::vector<std::uint64_t>, MftError> mft_extension_records(Volume& volume, const VolumeGeometry& geometry,
                                                                   std::span<const std::uint8_t> record0) {
  return listed_records(volume, geometry, record0, std::nullopt);
}

}  // namespace zds
