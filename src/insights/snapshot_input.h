// The input side of snapshot loading: RapidJSON's reader over a bounded, buffered source that
// counts lines and columns for messages, and an allocator that throws instead of handing back
// null. Used by snapshot_load.cpp only.
#pragma once

#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "insights/snapshot.h"
#include "platform/os_error.h"

namespace zds {

inline constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;

// RapidJSON's default allocator hands a failed allocation back as a null pointer, which its
// stack then writes through. Throwing instead turns memory exhaustion into a message.
class ThrowingAllocator {
 public:
  [[maybe_unused]] static constexpr bool kNeedFree = true;  // read by RapidJSON's containers, not by its reader
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* Realloc(void* original, std::size_t, std::size_t new_size) {
    if (new_size == 0) {
      std::free(original);
      return nullptr;
    }
    void* block = std::realloc(original, new_size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void Free(void* block) { std::free(block); }
};

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

inline bool eight_spaces(const char* at) {
  std::uint64_t eight = 0;
  std::memcpy(&eight, at, sizeof eight);
  return eight == 0x2020202020202020u;
}

// The reader's input: the source through a 64 KiB buffer, never more than `limit` bytes in all.
// RapidJSON takes a Peek() of '\0' as the end of the input; at_end() tells a real end from a NUL
// byte in the file. At the limit one more byte is asked for: if there is one, the input is too
// large, and what was read must not pass for the whole of it. Lines (from 1) and the bytes taken
// on the current line are only wanted for a message, so they are counted a buffer at a time, as a
// buffer is used up or a message asks, rather than on every byte taken.
class InputStream {
 public:
  using Ch = char;

  InputStream(const SnapshotReader& read, std::uint64_t limit) : read_(read), unread_(limit) {}

  char Peek() { return next_ != end_ || refill() ? *next_ : '\0'; }
  char Take() { return next_ != end_ || refill() ? *next_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(taken_before_ + static_cast<std::uint64_t>(next_ - begin_)); }

  // The output half of RapidJSON's stream concept, used only by in-place parsing.
  char* PutBegin() {
    RAPIDJSON_ASSERT(false);
    return nullptr;
  }
  void Put(char) { RAPIDJSON_ASSERT(false); }
  void Flush() { RAPIDJSON_ASSERT(false); }
  std::size_t PutEnd(char*) {
    RAPIDJSON_ASSERT(false);
    return 0;
  }

  // Takes JSON white space up to the next other byte; false when the input ends first. A whole
  // buffer at a time, and spaces eight at a time: the input may hold hundreds of megabytes of
  // padding.
  bool skip_white_space() {
    while (next_ != end_ || refill()) {
      const char* at = next_;
      while (at != end_) {
        if (end_ - at >= 8 && eight_spaces(at)) {
          at += 8;
          continue;
        }
        if (*at != '\n' && *at != ' ' && *at != '\t' && *at != '\r') break;
        ++at;
      }
      next_ = at;
      if (at != end_) return true;
    }
    return false;
  }

  bool at_end() { return next_ == end_ && !refill(); }
  std::uint64_t line() const { return lines_taken().count + 1; }
  std::uint64_t column() const { return Tell() - lines_taken().next_line_start; }
  const std::optional<OsError>& read_error() const { return read_error_; }
  bool over_limit() const { return over_limit_; }

 private:
  // Called with the buffer used up: its lines are counted before it is filled again.
  bool refill() {
    if (finished_) return false;
    finished_ = true;  // unless a read below brings more
    if (unread_ == 0) {
      char extra = 0;
      const auto got = read_(&extra, 1);
      if (!got) read_error_ = got.error();
      over_limit_ = got && *got > 0;
      return false;
    }
    count_lines_taken();
    begin_ = next_ = end_ = buffer_.data();
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), unread_));
    const auto got = read_(buffer_.data(), wanted);
    // A failed read ends the input like the end of the file; the loader reports the error.
    if (!got) read_error_ = got.error();
    if (!got || *got == 0) return false;
    finished_ = false;
    unread_ -= *got;
    end_ = next_ + *got;
    return true;
  }

  struct Lines {
    std::uint64_t count;            // line ends taken
    std::uint64_t next_line_start;  // where the line after the last of them starts
  };

  // The line ends among the bytes taken: those of the buffers used up, and of this one so far.
  Lines lines_taken() const {
    Lines lines{lines_before_, line_start_before_};
    for (const char* at = begin_; at != next_; ++at) {
      at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(next_ - at)));
      if (at == nullptr) break;
      ++lines.count;
      lines.next_line_start = taken_before_ + static_cast<std::uint64_t>(at + 1 - begin_);
    }
    return lines;
  }

  void count_lines_taken() {
    const Lines lines = lines_taken();
    lines_before_ = lines.count;
    line_start_before_ = lines.next_line_start;
    taken_before_ = Tell();
  }

  const SnapshotReader& read_;
  std::uint64_t unread_;
  std::array<char, READ_BUFFER_BYTES> buffer_{};
  const char* begin_ = nullptr;  // of the bytes in the buffer
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool finished_ = false;
  bool over_limit_ = false;
  std::optional<OsError> read_error_;
  std::uint64_t taken_before_ = 0;       // bytes in buffers used up
  std::uint64_t lines_before_ = 0;       // line ends among them
  std::uint64_t line_start_before_ = 0;  // where the line after the last of them starts
};

}  // namespace zds
