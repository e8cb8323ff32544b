// Loading a snapshot file. The file may come from anywhere, so nothing in it is trusted: its size
// is checked before the first byte is read, and reading stops at the same limit when the size was
// unknown (a pipe) or grew meanwhile; the text streams through a 64 KiB buffer into a SAX handler
// that fills the file table directly (no document tree, no copy of the text); RapidJSON parses
// iteratively with its nesting on the heap, and the handler refuses nesting deeper than any
// snapshot needs, so neither the call stack nor the parser's own stack can be made to grow
// without bound; and no input, however its files are ordered or repeated, costs much more memory
// than its own size.
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "insights/json_text.h"
#include "insights/snapshot.h"
#include "model/progress.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace zds {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;

// A snapshot itself nests three deep (document, files, item); unknown members may nest further,
// up to this many levels in all.
constexpr unsigned MAX_NESTING = 128;

// Texts quoted in messages are cut to this many bytes: a hostile file may hold a 500 MB string.
constexpr std::size_t SHOWN_TEXT_BYTES = 64;

constexpr const char* TOO_LARGE_MESSAGE = "Snapshot is too large (512 MiB limit)";
constexpr const char* INVALID_SNAPSHOT_MESSAGE = "Unsupported or invalid snapshot";
constexpr const char* OUT_OF_MEMORY_MESSAGE = "Not enough memory to load the snapshot";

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

bool eight_spaces(const char* at) {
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

// `text` for a message, cut at a character boundary when it is long.
std::string_view shown(std::string_view text) {
  if (text.size() <= SHOWN_TEXT_BYTES) return text;
  std::size_t cut = SHOWN_TEXT_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// RapidJSON turns a \u escape of a lone low surrogate into its three-byte encoding, which is not
// UTF-8. Raw surrogate bytes are already refused by encoding validation, so any such sequence in
// a decoded string came from an escape.
bool has_lone_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// Where a value goes, decided by the key before it or its place in an array.
enum class Slot : std::uint8_t { Document, Version, Root, CapturedAt, Files, Item, Size, Modified, Ignored };

enum class Record : std::uint8_t { SnapshotObject, SnapshotArray, FilesObject, ItemObject, ItemArray };

struct Field {
  std::string_view name;
  Slot slot;
};
constexpr std::array<Field, 4> SNAPSHOT_FIELDS = {
    {{"version", Slot::Version}, {"root", Slot::Root}, {"captured_at", Slot::CapturedAt}, {"files", Slot::Files}}};
constexpr std::array<Field, 2> ITEM_FIELDS = {{{"size", Slot::Size}, {"modified", Slot::Modified}}};

const char* expected_for(Slot slot) {
  switch (slot) {
    case Slot::Document: return "struct Snapshot";
    case Slot::Version:
    case Slot::Modified: return "u32";
    case Slot::Size:
    case Slot::CapturedAt: return "u64";
    case Slot::Root: return "a string";
    case Slot::Files: return "a map";
    case Slot::Item: return "struct Item";
    case Slot::Ignored: break;
  }
  return "nothing";
}

// One JSON value as the handler sees it, for reading and for messages.
struct Value {
  enum Kind : std::uint8_t { Null, Boolean, Number, String, Map, Sequence } kind;
  std::string_view text;  // the number's text, the string, or "true"/"false"
};

bool is_fraction(std::string_view number) { return number.find_first_of(".eE") != std::string_view::npos; }

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Null: return "null";
    case Value::Boolean: return "boolean `" + std::string(value.text) + "`";
    case Value::Number: {
      std::string out = is_fraction(value.text) ? "floating point `" : "integer `";
      out += shown(value.text);
      if (shown(value.text).size() < value.text.size()) out += "...";
      return out + "`";
    }
    case Value::String: {
      std::string out = "string ";
      append_json_string(out, shown(value.text));
      if (shown(value.text).size() < value.text.size()) out.insert(out.size() - 1, "...");
      return out;
    }
    case Value::Map: return "map";
    case Value::Sequence: return "sequence";
  }
  return "value";
}

// Lengths and numbers in the record list: seven bits a byte, low bits first, the top bit set on
// all but the last; never longer than the decimal digits they were read from.
void put_varint(std::vector<char>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::uint64_t take_varint(const char*& at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// Record positions are 32-bit: the records never outgrow the text they were read from.
static_assert(SNAPSHOT_MAX_FILE_BYTES <= std::numeric_limits<std::uint32_t>::max());

// The files of the document, in the order it lists them, into the snapshot's FileMap, holding
// no input in much more memory than its text takes. Files in key order, as the writer lists
// them, go straight into the map as their keys arrive. A key repeated right after itself is held
// once: the repeat's item replaces the first one's, as the last occurrence wins anyway. The first
// file out of order turns what the map holds, and every file after it, into compact records (key
// and two numbers, never longer than their text); at the end the records' places are sorted,
// never the keys themselves, and the last of each equal key goes into a new map, room reserved
// exactly.
class FileCollector {
 public:
  FileCollector(FileMap& files, const InputStream& stream, std::uint64_t size_hint)
      : files_(files), stream_(stream), size_hint_(size_hint) {}

  // The key of the next file; its item follows.
  void key(std::string_view key) {
    if (keys_valid_ && !is_valid_file_key(key)) keys_valid_ = false;
    if (!in_records_) {
      const int order = files_held_ == 0 ? 1 : key.compare(files_.last_key());
      if (order == 0) return;  // the same file again: its item will replace the one held
      if (order > 0) {
        make_room(key.size() + 20);  // a stored key is at most its length and two numbers
        files_.add(key, Item{});     // the item follows
        ++files_held_;
        key_bytes_held_ = files_.key_bytes();
        return;
      }
      move_map_to_records();
    } else if (has_pending_) {
      if (key == pending_key_) return;
      append_record(pending_key_, pending_item_);
    }
    pending_key_.assign(key);
    has_pending_ = true;
  }

  void item(Item item) {
    if (in_records_) {
      pending_item_ = item;
    } else {
      files_.replace_last_item(item);
    }
  }

  // After the last file: the map is complete and sealed.
  void finish() {
    if (has_pending_) append_record(pending_key_, pending_item_);
    has_pending_ = false;
    std::string().swap(pending_key_);
    if (in_records_) build_map_from_records();
    files_.seal();
  }

  // Whether every key met is a valid file key: every one of them is a key of the finished map.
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

  void move_map_to_records() {
    in_records_ = true;
    std::uint64_t bytes = 0;
    for (FileMap::Cursor file(files_); !file.done(); file.next()) bytes += record_size(file.key(), file.item());
    records_.reserve(static_cast<std::size_t>(planned_room(bytes, bytes, record_count_ + files_.size())));
    for (FileMap::Cursor file(files_); !file.done(); file.next()) append_record(file.key(), file.item());
    files_ = FileMap();
  }

  static std::size_t record_size(std::string_view key, Item item) {
    return varint_size(key.size()) + key.size() + varint_size(item.size) + varint_size(item.modified);
  }

  void append_record(std::string_view key, Item item) {
    const std::size_t size = record_size(key, item);
    if (records_.size() + size > records_.capacity()) {
      records_.reserve(static_cast<std::size_t>(planned_room(records_.size(), records_.size() + size, record_count_)));
    }
    put_varint(records_, key.size());
    records_.insert(records_.end(), key.begin(), key.end());
    put_varint(records_, item.size);
    put_varint(records_, item.modified);
    ++record_count_;
  }

  std::string_view key_at(std::uint32_t start) const {
    const char* at = records_.data() + start;
    const auto length = static_cast<std::size_t>(take_varint(at));
    return {at, length};
  }

  // The item of the record at `start`, and in `next` where the record after it starts.
  Item item_at(std::uint32_t start, std::uint32_t* next = nullptr) const {
    const std::string_view key = key_at(start);
    const char* at = key.data() + key.size();
    const std::uint64_t size = take_varint(at);
    const Item item{size, static_cast<std::uint32_t>(take_varint(at))};
    if (next != nullptr) *next = static_cast<std::uint32_t>(at - records_.data());
    return item;
  }

  // The key's first eight bytes as a number that orders like them (zeros past a short key's end;
  // a tie is settled on the whole keys).
  std::uint64_t key_prefix(std::uint32_t start) const {
    const std::string_view key = key_at(start);
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    return prefix;
  }

  void build_map_from_records() {
    // Room planned for more records than came (a pipe's doubling, a projection that overshot)
    // is given back before the sort needs more, unless little would be gained for the copy.
    if (records_.capacity() - records_.size() > records_.size() / 8) records_.shrink_to_fit();
    const std::vector<std::uint32_t> starts = sorted_unique_starts();
    FileMap sorted;
    sorted.reserve(starts.size(), stored_key_bytes(starts));
    for (const std::uint32_t start : starts) sorted.add(key_at(start), item_at(start));
    std::vector<char>().swap(records_);
    files_ = std::move(sorted);
  }

  // Where the records to keep start, in key order: of equal keys, the one met last. Records
  // come in input order, so the later of two equal keys has the greater place and sorts after
  // the other. While sorting, each place carries its key's first eight bytes, so that most
  // comparisons need not reach into the records at random; as three 32-bit words, so that a
  // place takes 12 bytes rather than a padded 16.
  std::vector<std::uint32_t> sorted_unique_starts() const {
    using Place = std::array<std::uint32_t, 3>;  // first key bytes (high, low), record start
    std::vector<Place> places;
    places.reserve(static_cast<std::size_t>(record_count_));
    for (std::uint32_t start = 0; start < records_.size();) {
      const std::uint64_t prefix = key_prefix(start);
      places.push_back({static_cast<std::uint32_t>(prefix >> 32), static_cast<std::uint32_t>(prefix), start});
      item_at(start, &start);
    }
    const auto same_key = [this](const Place& a, const Place& b) {
      return a[0] == b[0] && a[1] == b[1] && key_at(a[2]) == key_at(b[2]);
    };
    std::sort(places.begin(), places.end(), [this](const Place& a, const Place& b) {
      if (a[0] != b[0]) return a[0] < b[0];
      if (a[1] != b[1]) return a[1] < b[1];
      const int order = key_at(a[2]).compare(key_at(b[2]));
      return order < 0 || (order == 0 && a[2] < b[2]);
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (i + 1 == places.size() || !same_key(places[i], places[i + 1])) places[kept++] = places[i];
    }
    std::vector<std::uint32_t> starts;
    starts.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) starts.push_back(places[i][2]);
    return starts;
  }

  // The bytes the map will take for the sorted keys, as FileMap stores them: the length shared
  // with the key before, the length of the rest and the rest, every 16th key whole.
  std::size_t stored_key_bytes(const std::vector<std::uint32_t>& starts) const {
    std::size_t bytes = 0;
    std::string_view before;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::string_view key = key_at(starts[i]);
      const std::size_t shared = i % 16 == 0 ? 0 : shared_prefix_length(before, key);
      bytes += varint_size(shared) + varint_size(key.size() - shared) + key.size() - shared;
      before = key;
    }
    return bytes;
  }

  FileMap& files_;
  const InputStream& stream_;
  const std::uint64_t size_hint_;

  std::string pending_key_;  // once in records: the file met last, not yet in the records
  Item pending_item_;
  bool has_pending_ = false;
  bool keys_valid_ = true;

  std::uint64_t files_held_ = 0, files_room_ = 0;
  std::uint64_t key_bytes_held_ = 0, key_room_ = 0;

  bool in_records_ = false;
  std::vector<char> records_;  // per file: key length, key, size, modified
  std::uint64_t record_count_ = 0;
};

// SAX events in, a Snapshot out. Only the three records of a snapshot are ever open at once; a
// value under an unknown key is skipped by counting its brackets.
class SnapshotHandler {
 public:
  using Ch = char;

  SnapshotHandler(Snapshot& out, FileCollector& files) : out_(out), files_(files) {}

  const std::string& problem() const { return problem_; }
  // Whether the problem lies at a bracket the reader has seen but not yet taken.
  bool problem_at_bracket() const { return problem_at_bracket_; }

  bool Null() { return scalar({Value::Null, {}}); }
  bool Bool(bool b) { return scalar({Value::Boolean, b ? "true" : "false"}); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return scalar({Value::Number, {text, length}}); }
  bool String(const char* text, rapidjson::SizeType length, bool) { return scalar({Value::String, {text, length}}); }
  // Numbers arrive as text (kParseNumbersAsStringsFlag), so that values beyond 64 bits are
  // refused by their exact digits rather than rounded through a double.
  bool Int(int) { return unreachable(); }
  bool Uint(unsigned) { return unreachable(); }
  bool Int64(std::int64_t) { return unreachable(); }
  bool Uint64(std::uint64_t) { return unreachable(); }
  bool Double(double) { return unreachable(); }

  bool StartObject() { return open(Value::Map); }
  bool StartArray() { return open(Value::Sequence); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipping_ > 0) return true;
    const std::string_view key(text, length);
    Open& top = open_[open_count_ - 1];
    switch (top.record) {
      case Record::SnapshotObject: return member(top, SNAPSHOT_FIELDS, key);
      case Record::ItemObject: return member(top, ITEM_FIELDS, key);
      case Record::FilesObject:
        if (has_lone_surrogate(key)) return fail("lone surrogate in hex escape");
        files_.key(key);
        member_slot_ = Slot::Item;
        return true;
      case Record::SnapshotArray:
      case Record::ItemArray: break;
    }
    return unreachable();
  }

 private:
  struct Open {
    Record record;
    std::uint8_t seen = 0;     // object fields met so far, one bit each
    std::uint32_t values = 0;  // array values met so far
  };

  bool fail(std::string problem, bool at_bracket = false) {
    problem_ = std::move(problem);
    problem_at_bracket_ = at_bracket;
    return false;
  }
  bool unreachable() { return fail("unexpected JSON event"); }

  bool wrong_type(const Value& value, Slot slot) {
    return fail("invalid type: " + describe(value) + ", expected " + expected_for(slot),
                value.kind == Value::Map || value.kind == Value::Sequence);
  }

  template <std::size_t N>
  bool member(Open& top, const std::array<Field, N>& fields, std::string_view key) {
    member_slot_ = Slot::Ignored;
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != key) continue;
      const auto bit = static_cast<std::uint8_t>(1u << i);
      if ((top.seen & bit) != 0) return fail("duplicate field `" + std::string(key) + "`");
      top.seen = static_cast<std::uint8_t>(top.seen | bit);
      member_slot_ = fields[i].slot;
    }
    return true;
  }

  template <std::size_t N>
  bool check_complete(const Open& top, const std::array<Field, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
      if ((top.seen & (1u << i)) == 0) return fail("missing field `" + std::string(fields[i].name) + "`", true);
    }
    return true;
  }

  bool check_length(const Open& top, std::uint32_t wanted, const char* record) {
    if (top.values == wanted) return true;
    return fail("invalid length " + std::to_string(top.values) + ", expected struct " + record + " with " +
                    std::to_string(wanted) + " elements",
                true);
  }

  // The slot of the value that starts now.
  Slot next_slot() {
    if (open_count_ == 0) return Slot::Document;
    Open& top = open_[open_count_ - 1];
    const std::uint32_t index = top.values;
    switch (top.record) {
      case Record::SnapshotArray:
        ++top.values;
        return index < SNAPSHOT_FIELDS.size() ? SNAPSHOT_FIELDS[index].slot : Slot::Ignored;
      case Record::ItemArray:
        ++top.values;
        return index < ITEM_FIELDS.size() ? ITEM_FIELDS[index].slot : Slot::Ignored;
      case Record::SnapshotObject:
      case Record::FilesObject:
      case Record::ItemObject: break;
    }
    return member_slot_;
  }

  template <class T>
  bool read_unsigned(const Value& value, Slot slot, T& target) {
    if (value.kind != Value::Number || is_fraction(value.text)) return wrong_type(value, slot);
    std::string_view digits = value.text;
    const bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number > std::numeric_limits<T>::max() ||
        (negative && number != 0)) {
      return fail("invalid value: " + describe(value) + ", expected " + expected_for(slot));
    }
    target = static_cast<T>(number);
    return true;
  }

  bool scalar(const Value& value) {
    if (skipping_ > 0) return true;
    const Slot slot = next_slot();
    switch (slot) {
      case Slot::Ignored: return true;
      case Slot::Version: return read_unsigned(value, slot, out_.version);
      case Slot::CapturedAt: return read_unsigned(value, slot, out_.captured_at);
      case Slot::Size: return read_unsigned(value, slot, item_.size);
      case Slot::Modified: return read_unsigned(value, slot, item_.modified);
      case Slot::Root:
        if (value.kind != Value::String) return wrong_type(value, slot);
        if (has_lone_surrogate(value.text)) return fail("lone surrogate in hex escape");
        out_.root.assign(value.text);
        return true;
      case Slot::Document:
      case Slot::Files:
      case Slot::Item: break;
    }
    return wrong_type(value, slot);
  }

  bool open(Value::Kind kind) {
    if (++depth_ > MAX_NESTING) return fail("recursion limit exceeded", true);
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    const bool is_map = kind == Value::Map;
    const Slot slot = next_slot();
    Record record;
    switch (slot) {
      case Slot::Ignored: skipping_ = 1; return true;
      case Slot::Document: record = is_map ? Record::SnapshotObject : Record::SnapshotArray; break;
      case Slot::Item: record = is_map ? Record::ItemObject : Record::ItemArray; break;
      case Slot::Files:
        if (!is_map) return wrong_type({kind, {}}, slot);
        record = Record::FilesObject;
        break;
      default: return wrong_type({kind, {}}, slot);
    }
    open_[open_count_++] = Open{record};
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    const Open top = open_[--open_count_];
    switch (top.record) {
      case Record::SnapshotObject: return check_complete(top, SNAPSHOT_FIELDS);
      case Record::SnapshotArray: return check_length(top, SNAPSHOT_FIELDS.size(), "Snapshot");
      case Record::FilesObject: return true;
      case Record::ItemObject: return check_complete(top, ITEM_FIELDS) && add_file();
      case Record::ItemArray: return check_length(top, ITEM_FIELDS.size(), "Item") && add_file();
    }
    return unreachable();
  }

  bool add_file() {
    files_.item(item_);
    return true;
  }

  Snapshot& out_;
  FileCollector& files_;

  std::array<Open, 3> open_{};  // snapshot, files, item: nothing else ever opens a record
  std::size_t open_count_ = 0;
  unsigned depth_ = 0;     // every open array and object, skipped ones included
  unsigned skipping_ = 0;  // open arrays and objects inside a skipped value
  Slot member_slot_ = Slot::Ignored;

  Item item_;

  std::string problem_;
  bool problem_at_bracket_ = false;
};

// The problem text of a syntax error. RapidJSON reports the end of the input and a NUL byte
// alike, so `at_end` says which it was.
std::string syntax_problem(rapidjson::ParseErrorCode code, bool at_end, bool after_backslash) {
  using namespace rapidjson;
  const char* const control = "control character (\\u0000-\\u001F) found while parsing a string";
  switch (code) {
    case kParseErrorDocumentEmpty:
    case kParseErrorValueInvalid: return at_end ? "EOF while parsing a value" : "expected value";
    case kParseErrorObjectMissName: return at_end ? "EOF while parsing an object" : "key must be a string";
    case kParseErrorObjectMissColon: return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket: return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex: return at_end ? "EOF while parsing a string" : "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return at_end ? "EOF while parsing a string" : "lone surrogate in hex escape";
    case kParseErrorStringEscapeInvalid:
      if (at_end) return "EOF while parsing a string";
      return after_backslash ? "invalid escape" : control;
    case kParseErrorStringMissQuotationMark: return at_end ? "EOF while parsing a string" : control;
    case kParseErrorStringInvalidEncoding: return at_end ? "EOF while parsing a string" : "invalid UTF-8 in string";
    case kParseErrorNumberTooBig: return "number out of range";
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return at_end ? "EOF while parsing a value" : "invalid number";
    default: return "invalid JSON";
  }
}

std::string at_position(const std::string& problem, std::uint64_t line, std::uint64_t column) {
  return problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Parses the whole input into `out` and `files`; returns the message of the first problem, if
// any. The reader, and the parsing stack it holds, are gone when this returns.
std::optional<std::string> parse(InputStream& stream, FileCollector& files, Snapshot& out) {
  constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  SnapshotHandler handler(out, files);
  JsonReader reader;
  const rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, handler);
  // Input cut off at the limit makes any problem it shows a false one.
  if (stream.read_error()) return error_text(*stream.read_error());
  if (stream.over_limit()) return std::string(TOO_LARGE_MESSAGE);

  std::string problem;
  bool at_next_byte = false;  // whether the position takes in the byte the reader stopped at
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination) {
      problem = handler.problem();
      at_next_byte = handler.problem_at_bracket();
    } else {
      const bool at_end = stream.at_end();
      problem = syntax_problem(result.Code(), at_end, result.Offset() + 1 == stream.Tell());
      // An invalid UTF-8 byte has been taken already; any other syntax error lies at the byte
      // the reader stopped at.
      at_next_byte = !at_end && result.Code() != rapidjson::kParseErrorStringInvalidEncoding;
    }
  } else if (stream.skip_white_space()) {
    // Only JSON white space may follow the document.
    problem = "trailing characters";
    at_next_byte = true;
  }
  if (stream.read_error()) return error_text(*stream.read_error());
  if (stream.over_limit()) return std::string(TOO_LARGE_MESSAGE);
  if (problem.empty()) return std::nullopt;
  return at_position(problem, stream.line(), stream.column() + (at_next_byte ? 1 : 0));
}

}  // namespace

Result<Snapshot, std::string> load_snapshot_from(const SnapshotReader& read, std::uint64_t size_hint,
                                                 std::uint64_t max_bytes) {
  const std::uint64_t limit = std::min(max_bytes, SNAPSHOT_MAX_FILE_BYTES);
  Snapshot snapshot;
  bool keys_valid = true;
  try {
    InputStream stream(read, limit);
    FileCollector files(snapshot.files, stream, std::min(size_hint, limit));
    if (auto problem = parse(stream, files, snapshot)) return Failure{std::move(*problem)};
    files.finish();
    keys_valid = files.keys_valid();
  } catch (const std::bad_alloc&) {
    return Failure{std::string(OUT_OF_MEMORY_MESSAGE)};
  }
  if (snapshot.version != SNAPSHOT_VERSION || snapshot.root.empty() || !keys_valid) {
    return Failure{std::string(INVALID_SNAPSHOT_MESSAGE)};
  }
  return snapshot;
}

Result<Snapshot, std::string> load_snapshot(const std::string& path) {
  auto file = InputFile::open(to_native(path));
  if (!file) return Failure{error_text(file.error())};
  const auto size = file->size();
  if (!size) return Failure{error_text(size.error())};
  if (*size > SNAPSHOT_MAX_FILE_BYTES) return Failure{std::string(TOO_LARGE_MESSAGE)};
  // Reading still stops at the limit: a pipe reports no size, and a file may grow meanwhile.
  const ProgressStepScope progress(ProgressStep::SnapshotLoad, *size);
  const SnapshotReader read = [&file](char* buffer, std::size_t capacity) {
    auto got = file->read(buffer, capacity);
    if (got) add_progress(progress_counters.bytes, *got);
    return got;
  };
  return load_snapshot_from(read, *size);
}

Result<Snapshot, std::string> load_snapshot_bytes(std::string_view bytes) {
  if (bytes.size() > SNAPSHOT_MAX_FILE_BYTES) return Failure{std::string(TOO_LARGE_MESSAGE)};
  std::string_view rest = bytes;
  const SnapshotReader read = [&rest](char* buffer, std::size_t capacity) -> Result<std::size_t, OsError> {
    const std::size_t taken = std::min(capacity, rest.size());
    std::copy_n(rest.data(), taken, buffer);
    rest.remove_prefix(taken);
    return taken;
  };
  return load_snapshot_from(read, bytes.size());
}

}  // namespace zds
