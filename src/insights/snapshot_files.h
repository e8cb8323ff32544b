// The files of a snapshot: every file's key (its path below the scanned folder) with its size
// and modification time, held compactly and in key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/column.h"

namespace zds {

// What a snapshot records of one file besides its key (the record the snapshot file calls an
// Item).
struct SnapshotItem {
  std::uint64_t size = 0;
  std::uint32_t modified = 0;
  bool operator==(const SnapshotItem&) const = default;
};

// The files of a snapshot, ordered by key byte by byte. Neighbouring keys share most of their
// bytes (every file of a folder starts with the folder's path), so each key is stored as the
// length it shares with the key before it and the rest: about 12 bytes per file plus a quarter of
// its key. Every 16th key is stored whole, so a lookup is a binary search over those and a scan
// of at most 16 more; reading all keys in order goes through a Cursor.
class SnapshotFiles {
 public:
  // Room for `files` files whose stored keys take `key_bytes` bytes (at most their whole length).
  void reserve(std::size_t files, std::size_t key_bytes);

  // Adds a file. Call seal() after the last add and before any read; of several files with the
  // same key, the one added last is kept. Adding in key order is cheapest: seal() then has
  // nothing to do.
  void add(std::string_view key, SnapshotItem item);
  void seal();

  // The key added last (empty before the first add), and a new item for it: a file listed again
  // right after itself replaces its item without storing its key twice.
  std::string_view last_key() const;
  void replace_last_item(SnapshotItem item) {
    sizes_.back() = item.size;
    modified_.back() = item.modified;
  }

  std::size_t size() const { return sizes_.size(); }
  std::string key(std::size_t i) const;
  SnapshotItem item(std::size_t i) const { return {sizes_[i], modified_[i]}; }
  std::optional<SnapshotItem> find(std::string_view key) const;

  // The keys in order with their items, one after the other.
  class Cursor {
   public:
    explicit Cursor(const SnapshotFiles& files);
    bool done() const { return index_ == files_.size(); }
    std::size_t index() const { return index_; }  // of the current key; size() when done
    std::string_view key() const { return key_; }
    SnapshotItem item() const { return files_.item(index_); }
    void next();

   private:
    friend class SnapshotFiles;
    Cursor(const SnapshotFiles& files, std::size_t block);  // at the first key of a block of 16
    void read_key();
    const SnapshotFiles& files_;
    std::size_t index_ = 0;
    std::size_t at_ = 0;  // the next stored key, as a place in keys_
    std::string key_;
  };

  // Bytes of the stored keys so far.
  std::uint64_t key_bytes() const { return keys_.size(); }
  // Memory held, for the benchmarks.
  std::uint64_t memory_bytes() const {
    return sizes_.capacity() * 8 + modified_.capacity() * 4 + whole_.capacity() * 8 + keys_.capacity() +
           last_.capacity();
  }

 private:
  static constexpr std::size_t WHOLE_EVERY = 16;
  // Appends the key, compared with the last, and its item; the last key is left to the caller.
  // Returns how many of its first bytes were left out as shared with the last (0: stored whole).
  std::size_t store(std::string_view key, SnapshotItem item);
  std::string_view whole_key(std::size_t block) const;

  // Columns: reserved room is backed at once when the loader knows the count to come, and growth
  // never holds two copies.
  Column<std::uint64_t> sizes_;
  Column<std::uint32_t> modified_;
  Column<std::uint64_t> whole_;  // where every 16th key starts in keys_: those are stored whole
  Column<unsigned char> keys_;   // per key: bytes shared with the one before, rest length, rest
  // The key added last: where it starts in keys_ when stored whole there, else held in last_.
  static constexpr std::size_t NOT_WHOLE = static_cast<std::size_t>(-1);
  std::string last_;
  std::size_t last_whole_at_ = NOT_WHOLE;
  std::size_t last_length_ = 0;
  bool in_order_ = true;              // every key added so far is greater than the one before
};

}  // namespace zds
