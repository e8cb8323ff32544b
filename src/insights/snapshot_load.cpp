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
#include "insights/snapshot_file_collector.h"
#include "insights/snapshot_input.h"
#include "model/progress.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace zds {
namespace {

// A snapshot itself nests three deep (document, files, item); unknown members may nest further,
// up to this many levels in all.
constexpr unsigned MAX_NESTING = 128;

// Texts quoted in messages are cut to this many bytes: a hostile file may hold a 500 MB string.
constexpr std::size_t SHOWN_TEXT_BYTES = 64;

constexpr const char* TOO_LARGE_MESSAGE = "Snapshot is too large (512 MiB limit)";
constexpr const char* TERMINAL_MESSAGE = "a terminal, not a snapshot: pipe one in (< OLD.json) or name its file";
constexpr const char* INVALID_SNAPSHOT_MESSAGE = "Unsupported or invalid snapshot";
constexpr const char* OUT_OF_MEMORY_MESSAGE = "Not enough memory to load the snapshot";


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

  SnapshotItem item_;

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

namespace {

Result<Snapshot, std::string> load_opened_snapshot(Result<InputFile, OsError> file, ProgressCounters* progress) {
  if (!file) return Failure{error_text(file.error())};
  // Nobody types a snapshot: waiting for one would look like a hang.
  if (file->is_terminal()) return Failure{std::string(TERMINAL_MESSAGE)};
  const auto size = file->size();
  if (!size) return Failure{error_text(size.error())};
  if (*size > SNAPSHOT_MAX_FILE_BYTES) return Failure{std::string(TOO_LARGE_MESSAGE)};
  // Reading still stops at the limit: a pipe reports no size, and a file may grow meanwhile.
  ProgressCounters unwatched;
  ProgressCounters& published = progress != nullptr ? *progress : unwatched;
  const ProgressStepScope step(published, ProgressStep::SnapshotLoad, *size);
  const SnapshotReader read = [&file, &published](char* buffer, std::size_t capacity) {
    auto got = file->read(buffer, capacity);
    if (got) add_progress(published.bytes, *got);
    return got;
  };
  return load_snapshot_from(read, *size);
}

}  // namespace

Result<Snapshot, std::string> load_snapshot(const std::string& path, ProgressCounters* progress) {
  return load_opened_snapshot(InputFile::open(to_native(path)), progress);
}

Result<Snapshot, std::string> load_snapshot_from_standard_input(ProgressCounters* progress) {
  return load_opened_snapshot(InputFile::standard_input(), progress);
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
