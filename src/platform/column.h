// A growable array of plain values, for the entry tree's columns and folder listings. Unlike
// std::vector it grows its block in place through resize_block (on Linux the kernel moves the pages
// of a large block instead of copying them), so a tree of millions of entries never holds an old
// and a new copy of a column at once, and reserved room not yet written takes no memory. A full
// column doubles its reserve, as std::vector does, so a push costs amortised constant time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/growable_block.h"

namespace zds {

template <typename T>
class Column {
  static_assert(std::is_trivially_copyable_v<T>, "a column holds plain values, moved as bytes");

 public:
  Column() = default;
  Column(const Column& other) { append(other.data_, other.size_); }
  Column(Column&& other) noexcept :
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}
  Column& operator=(Column other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~Column() { release_block(data_, capacity_ * sizeof(T)); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  bool empty() const { return size_ == 0; }
  T& back() { return data_[size_ - 1]; }

  void push_back(T value) {
    if (size_ == capacity_) resize_to(size_ + std::max<std::size_t>(size_, 1), Filling::Gradually);
    data_[size_++] = value;
  }

  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) resize_to(size_ + std::max(size_, count), Filling::Gradually);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }

  // Holds `count` copies of `value`; a column that was empty reserves exactly that.
  void assign(std::size_t count, T value) {
    size_ = 0;
    reserve(count);
    std::fill_n(data_, count, value);
    size_ = count;
  }

  // Keeps the reserve, for a column filled again and again.
  void clear() { size_ = 0; }

  // Room for `count` values in all. Room to be filled at once is backed at once; room planned
  // from an estimate is left to be backed as it is written.
  void reserve(std::size_t count, Filling filling = Filling::Soon) {
    if (count > capacity_) resize_to(count, filling);
  }

  // Gives back reserved room beyond the values held; a large block gives back its end in place.
  void shrink_to_fit() {
    if (capacity_ == size_) return;
    if (size_ == 0) {
      *this = Column();
      return;
    }
    resize_to(size_, Filling::Gradually);
  }

 private:
  void resize_to(std::size_t count, Filling filling) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* resized = resize_block(data_, capacity_ * sizeof(T), count * sizeof(T), filling);
    if (resized == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(resized);
    capacity_ = count;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zds
