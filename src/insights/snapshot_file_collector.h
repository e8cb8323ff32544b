// The files of a snapshot being loaded, collected into its SnapshotFiles in whatever order the file
// lists them, in memory bounded by the file's own size. Used by snapshot_load.cpp only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "insights/snapshot.h"
#include "insights/snapshot_input.h"
#include "platform/varint.h"

namespace zds {

// Record positions are 32-bit: the records never outgrow the text they were read from.
static_assert(SNAPSHOT_MAX_FILE_BYTES <= std::numeric_limits<std::uint32_t>::max());

// The files of the document, in the order it lists them, into the snapshot's SnapshotFiles,
// holding no input in much more memory than its text takes. Files in key order, as the writer
// lists them, go straight into the SnapshotFiles as their keys arrive. A key repeated right after
// itself is held once: the repeat's item replaces the first one's, as the last occurrence wins
// anyway. The first file out of order turns what the SnapshotFiles holds, and every file after
// it, into compact records (key and two numbers, never longer than their text); at the end the
// records' places are sorted, never the keys themselves, and the last of each equal key goes into
// a new SnapshotFiles, room reserved exactly.
class FileCollector {
 public:
  FileCollector(SnapshotFiles& files, const InputStream& stream, std::uint64_t size_hint)
      : files_(files), stream_(stream), size_hint_(size_hint) {}

  // The key of the next file; its item follows.
  void key(std::string_view key) {
    if (keys_valid_ && !is_valid_file_key(key)) keys_valid_ = false;
    if (!in_records_) {
      const int order = files_held_ == 0 ? 1 : key.compare(files_.last_key());
      if (order == 0) return;  // the same file again: its item will replace the one held
      if (order > 0) {
        make_room(key.size() + 20);  // a stored key is at most its length and two numbers
        files_.add(key, SnapshotItem{});  // the item follows
        ++files_held_;
        key_bytes_held_ = files_.key_bytes();
        return;
      }
      move_files_to_records();
    } else if (has_pending_) {
      if (key == pending_key_) return;
      append_record(pending_key_, pending_item_);
    }
    pending_key_.assign(key);
    has_pending_ = true;
  }

  void item(SnapshotItem item) {
    if (in_records_) {
      pending_item_ = item;
    } else {
      files_.replace_last_item(item);
    }
  }

  // After the last file: the files are complete and sealed.
  void finish() {
    if (has_pending_) append_record(pending_key_, pending_item_);
    has_pending_ = false;
    std::string().swap(pending_key_);
    if (in_records_) build_files_from_records();
    files_.seal();
  }

  // Whether every key met is a valid file key: every one of them is a key of the finished files.
  bool keys_valid() const { return keys_valid_; }

 private:
  // The tables grow in steps chosen from the share of the input read so far, so that a large
  // snapshot's table ends barely bigger than its contents, after few copies, rather than up to
  // twice as big after many: the next room is the amount projected for the whole input (plus 2%),
  // at least an eighth more than now. Until a few thousand files give a fair sample it grows by
  // doubling at most. A projection can overshoot only when much of the rest of the input is not
  // files, and then by no more than an input of that size full of such files would need.
  std::uint64_t planned_room(std::uint64_t held, std::uint64_t needed, std::uint64_t files) const {
    const auto read_so_far = static_cast<double>(std::max<std::uint64_t>(stream_.Tell(), 1));
    double scale = 2.0;  // the size is unknown (0, a pipe): plain doubling
    if (size_hint_ > 0) scale = std::max(1.0, static_cast<double>(size_hint_) / read_so_far);
    const auto projected = static_cast<std::uint64_t>(static_cast<double>(held) * scale * 1.02);
    const std::uint64_t least = held + held / 8 + 256;
    const std::uint64_t most = files >= 4096 ? std::max(projected, least) : 2 * held + 256;
    return std::max(needed, std::clamp(projected, least, most));
  }

  void make_room(std::size_t key_bytes) {
    if (files_held_ < files_room_ && key_bytes_held_ + key_bytes <= key_room_) return;
    if (files_held_ >= files_room_) files_room_ = planned_room(files_held_, files_held_ + 1, files_held_);
    if (key_bytes_held_ + key_bytes > key_room_) {
      key_room_ = planned_room(key_bytes_held_, key_bytes_held_ + key_bytes, files_held_);
    }
    files_.reserve(static_cast<std::size_t>(files_room_), static_cast<std::size_t>(key_room_));
  }

  void move_files_to_records() {
    in_records_ = true;
    std::uint64_t bytes = 0;
    for (SnapshotFiles::Cursor file(files_); !file.done(); file.next()) bytes += record_size(file.key(), file.item());
    records_.reserve(static_cast<std::size_t>(planned_room(bytes, bytes, record_count_ + files_.size())),
                     Filling::Soon);
    for (SnapshotFiles::Cursor file(files_); !file.done(); file.next()) append_record(file.key(), file.item());
    files_ = SnapshotFiles();
  }

  static std::size_t record_size(std::string_view key, SnapshotItem item) {
    return varint_size(key.size()) + key.size() + varint_size(item.size) + varint_size(item.modified);
  }

  void append_record(std::string_view key, SnapshotItem item) {
    const std::size_t size = record_size(key, item);
    if (records_.size() + size > records_.capacity()) {
      records_.reserve(static_cast<std::size_t>(planned_room(records_.size(), records_.size() + size, record_count_)),
                       Filling::Soon);
    }
    put_varint<char>(records_, key.size());
    records_.append(key.data(), key.size());
    put_varint<char>(records_, item.size);
    put_varint<char>(records_, item.modified);
    ++record_count_;
  }

  std::string_view key_at(std::uint32_t start) const {
    const char* at = records_.data() + start;
    const auto length = static_cast<std::size_t>(take_varint(at));
    return {at, length};
  }

  // The item of the record at `start`, and in `next` where the record after it starts.
  SnapshotItem item_at(std::uint32_t start, std::uint32_t* next = nullptr) const {
    const std::string_view key = key_at(start);
    const char* at = key.data() + key.size();
    const std::uint64_t size = take_varint(at);
    const SnapshotItem item{size, static_cast<std::uint32_t>(take_varint(at))};
    if (next != nullptr) *next = static_cast<std::uint32_t>(at - records_.data());
    return item;
  }

  void build_files_from_records() {
    // Room planned for more records than came (a pipe's doubling, a projection that overshot)
    // is given back before the sort needs more, unless little would be gained for the copy.
    if (records_.capacity() - records_.size() > records_.size() / 8) records_.shrink_to_fit();
    const SortedStarts order = sorted_starts();
    const std::vector<std::uint32_t>& starts = order.starts;
    SnapshotFiles sorted;
    sorted.reserve(order.distinct_keys, order.key_room);
    // One pass over the records in key order, which is at random in memory: the record a few
    // places ahead is fetched while this one is stored.
    constexpr std::size_t AHEAD = 8;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (i + AHEAD < starts.size()) __builtin_prefetch(records_.data() + starts[i + AHEAD]);
      const std::string_view key = key_at(starts[i]);
      const SnapshotItem item = item_at(starts[i]);
      // Equal keys lie together in input order: the one met last wins.
      if (i > 0 && key == sorted.last_key()) {
        sorted.replace_last_item(item);
      } else {
        sorted.add(key, item);
      }
    }
    records_ = Column<char>();
    files_ = std::move(sorted);
  }

  // A record's place while sorting, with seven bytes of its key from some depth on, so that the
  // sort compares numbers in one array rather than reaching into the records at random. As
  // three 32-bit words, so that a place takes 12 bytes rather than a padded 16.
  struct Place {
    // Key bytes [depth, depth + 7) as a number that orders like them (zeros past the end), then
    // a byte for how many bytes the key has from depth on, at most 8: 8 means it goes on past
    // these seven, and a key that ends orders before the ones that go on.
    std::array<std::uint32_t, 2> chunk;
    std::uint32_t start;  // of the record
    // The chunk as one number: comparing the array itself goes through memcmp.
    std::uint64_t order() const { return std::uint64_t{chunk[0]} << 32 | chunk[1]; }
    bool goes_on() const { return (chunk[1] & 0xFF) == CHUNK + 1; }
    std::size_t length_from_depth() const { return chunk[1] & 0xFF; }
  };
  static constexpr std::size_t CHUNK = 7;

  void read_chunk(Place& place, std::size_t depth) const {
    const std::string_view key = key_at(place.start);
    std::uint64_t chunk = 0;
    for (std::size_t i = depth; i < depth + CHUNK; ++i) {
      chunk = (chunk << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    chunk = (chunk << 8) | std::min<std::size_t>(key.size() - depth, CHUNK + 1);
    place.chunk = {static_cast<std::uint32_t>(chunk >> 32), static_cast<std::uint32_t>(chunk)};
  }

  struct SortedStarts {
    std::vector<std::uint32_t> starts;  // of the records in key order; equal keys in the order they came
    std::size_t distinct_keys = 0;
    std::size_t key_room = 0;  // enough for SnapshotFiles to store the distinct keys
  };

  // The most a SnapshotFiles takes to store a key of `length` bytes: two lengths and the key.
  static std::size_t stored_size_at_most(std::size_t length) { return 2 * varint_size(length) + length; }

  // Where the records start, in key order; equal keys in the order they came. Sorted seven key bytes
  // at a time: places are ordered by their first seven bytes and the length left, then each run
  // of keys that agree so far and go on reads its next seven bytes and is ordered by those, and
  // so on. Each record is read once per
  // level it shares with another, in a pass that fetches ahead.
  SortedStarts sorted_starts() const {
    SortedStarts sorted;
    std::vector<Place> places;
    places.reserve(static_cast<std::size_t>(record_count_));
    for (std::uint32_t start = 0; start < records_.size();) {
      Place place{{0, 0}, start};
      read_chunk(place, 0);
      places.push_back(place);
      sorted.key_room += stored_size_at_most(key_at(start).size());
      item_at(start, &start);
    }
    sorted.distinct_keys = places.size();
    const auto before = [](const Place& a, const Place& b) {
      if (a.order() != b.order()) return a.order() < b.order();
      return a.start < b.start;
    };
    struct Run {
      std::size_t begin, end, depth;
    };
    std::vector<Run> runs{{0, places.size(), 0}};
    while (!runs.empty()) {
      const Run run = runs.back();
      runs.pop_back();
      if (run.depth > 0) {
        constexpr std::size_t AHEAD = 8;
        for (std::size_t i = run.begin; i < run.end; ++i) {
          if (i + AHEAD < run.end) __builtin_prefetch(records_.data() + places[i + AHEAD].start);
          read_chunk(places[i], run.depth);
        }
      }
      const auto first = places.begin();
      std::sort(first + static_cast<std::ptrdiff_t>(run.begin), first + static_cast<std::ptrdiff_t>(run.end), before);
      for (std::size_t i = run.begin; i < run.end;) {
        std::size_t j = i + 1;
        while (j < run.end && places[j].order() == places[i].order()) ++j;
        if (j - i > 1) {
          if (places[i].goes_on()) {
            runs.push_back({i, j, run.depth + CHUNK});
          } else {
            // Ending in the same bytes: the same key, stored once.
            sorted.distinct_keys -= j - i - 1;
            sorted.key_room -= (j - i - 1) * stored_size_at_most(run.depth + places[i].length_from_depth());
          }
        }
        i = j;
      }
    }
    // The places are given back before the files are built: the starts alone take a third.
    sorted.starts.reserve(places.size());
    for (const Place& place : places) sorted.starts.push_back(place.start);
    return sorted;
  }

  SnapshotFiles& files_;
  const InputStream& stream_;
  const std::uint64_t size_hint_;

  std::string pending_key_;  // once in records: the file met last, not yet in the records
  SnapshotItem pending_item_;
  bool has_pending_ = false;
  bool keys_valid_ = true;

  std::uint64_t files_held_ = 0, files_room_ = 0;
  std::uint64_t key_bytes_held_ = 0, key_room_ = 0;

  bool in_records_ = false;
  // Per file: key length, key, size, modified. A column, so that growing a large one moves no
  // bytes and room planned beyond what comes is never backed.
  Column<char> records_;
  std::uint64_t record_count_ = 0;
};

}  // namespace zds
