#include "insights/snapshot_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/unicode.h"
#include "platform/varint.h"

namespace zds {

void SnapshotFiles::reserve(std::size_t files, std::size_t key_bytes) {
  // The loader's room is planned from the part of the input read so far, and may be more than
  // comes: it is backed only as it is written.
  sizes_.reserve(files, Filling::Gradually);
  modified_.reserve(files, Filling::Gradually);
  whole_.reserve(files / WHOLE_EVERY + 1, Filling::Gradually);
  keys_.reserve(key_bytes, Filling::Gradually);
}

std::string_view SnapshotFiles::last_key() const {
  if (last_whole_at_ == NOT_WHOLE) return last_;
  return {reinterpret_cast<const char*>(keys_.data() + last_whole_at_), last_length_};
}

void SnapshotFiles::add(std::string_view key, SnapshotItem item) {
  const std::size_t kept = store(key, item);
  if (kept == 0) {
    // Stored whole: the store itself holds the last key, so that a huge key is not held twice.
    last_whole_at_ = keys_.size() - key.size();
    last_.clear();
  } else if (last_whole_at_ != NOT_WHOLE) {
    last_.assign(reinterpret_cast<const char*>(keys_.data() + last_whole_at_), kept);
    last_.append(key.substr(kept));
    last_whole_at_ = NOT_WHOLE;
  } else {
    // Only the part that differs from the key before is copied.
    last_.resize(kept);
    last_.append(key.substr(kept));
  }
  last_length_ = key.size();
}

std::size_t SnapshotFiles::store(std::string_view key, SnapshotItem item) {
  const std::string_view last = last_key();
  const std::size_t shared = shared_prefix_length(last, key);
  // Greater than the last key: that one ends where they part, or has the smaller byte there.
  if (!sizes_.empty() && !(shared < key.size() && (shared == last.size() ||
                                                   static_cast<unsigned char>(last[shared]) <
                                                       static_cast<unsigned char>(key[shared])))) {
    in_order_ = false;
  }
  const bool whole = sizes_.size() % WHOLE_EVERY == 0;
  if (whole) whole_.push_back(keys_.size());
  put_varint<unsigned char>(keys_, whole ? 0 : shared);
  const std::size_t kept = whole ? 0 : shared;
  put_varint<unsigned char>(keys_, key.size() - kept);
  keys_.append(reinterpret_cast<const unsigned char*>(key.data()) + kept, key.size() - kept);
  sizes_.push_back(item.size);
  modified_.push_back(item.modified);
  return kept;
}

void SnapshotFiles::seal() {
  if (in_order_) {
    // A store that grew by doubling can hold up to twice its keys; what a copy costs is paid once.
    if (keys_.capacity() - keys_.size() > keys_.size() / 8) keys_.shrink_to_fit();
    return;
  }
  // Out of order (a table filled by hand, or a file from elsewhere): spell every key out, sort,
  // keep the last added of equal keys, and store them again.
  struct Whole {
    std::string key;
    SnapshotItem item;
  };
  std::vector<Whole> all;
  all.reserve(size());
  for (Cursor cursor(*this); !cursor.done(); cursor.next()) all.push_back({std::string(cursor.key()), cursor.item()});
  // Stable, so that among equal keys the last added stays last and is the one kept.
  std::stable_sort(all.begin(), all.end(), [](const Whole& a, const Whole& b) { return a.key < b.key; });
  SnapshotFiles sorted;
  sorted.reserve(all.size(), keys_.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 == all.size() || all[i].key != all[i + 1].key) sorted.add(all[i].key, all[i].item);
  }
  *this = std::move(sorted);
}

std::string_view SnapshotFiles::whole_key(std::size_t block) const {
  const unsigned char* at = keys_.data() + whole_[block];
  take_varint(at);  // shares nothing
  const auto length = static_cast<std::size_t>(take_varint(at));
  return {reinterpret_cast<const char*>(at), length};
}

std::string SnapshotFiles::key(std::size_t i) const {
  Cursor cursor(*this, i / WHOLE_EVERY);
  while (cursor.index_ < i) cursor.next();
  return std::string(cursor.key());
}

std::optional<SnapshotItem> SnapshotFiles::find(std::string_view wanted) const {
  if (whole_.empty() || wanted < whole_key(0)) return std::nullopt;
  // The last block whose first key is not greater than the wanted one.
  std::size_t lo = 0;
  std::size_t hi = whole_.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (whole_key(mid) <= wanted) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  for (Cursor cursor(*this, lo);;) {
    if (cursor.key() == wanted) return cursor.item();
    if (cursor.key() > wanted) return std::nullopt;
    cursor.next();
    if (cursor.done() || cursor.index_ % WHOLE_EVERY == 0) return std::nullopt;
  }
}

SnapshotFiles::Cursor::Cursor(const SnapshotFiles& files) : files_(files) {
  if (!done()) read_key();
}

SnapshotFiles::Cursor::Cursor(const SnapshotFiles& files, std::size_t block)
    : files_(files), index_(block * WHOLE_EVERY), at_(files.whole_[block]) {
  read_key();
}

void SnapshotFiles::Cursor::next() {
  ++index_;
  if (!done()) read_key();
}

void SnapshotFiles::Cursor::read_key() {
  const unsigned char* at = files_.keys_.data() + at_;
  const auto shared = static_cast<std::size_t>(take_varint(at));
  const auto rest = static_cast<std::size_t>(take_varint(at));
  key_.resize(shared);
  key_.append(reinterpret_cast<const char*>(at), rest);
  at_ = static_cast<std::size_t>(at - files_.keys_.data()) + rest;
}

}  // namespace zds
