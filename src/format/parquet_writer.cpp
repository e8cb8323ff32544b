#include "format/parquet_writer.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "format/parquet_encodings.h"
#include "format/snappy_compress.h"
#include "format/thrift_compact.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr std::string_view MAGIC = "PAR1";

// Numbers the format gives its enums.
enum : std::int32_t {
  ENCODING_PLAIN = 0,
  ENCODING_PLAIN_DICTIONARY = 2,
  ENCODING_RLE = 3,
  ENCODING_DELTA_BINARY_PACKED = 5,
  ENCODING_DELTA_BYTE_ARRAY = 7,
  CODEC_UNCOMPRESSED = 0,
  CODEC_SNAPPY = 1,
  PAGE_DATA = 0,
  PAGE_DICTIONARY = 2,
  CONVERTED_UTF8 = 0,
  CONVERTED_TIMESTAMP_MICROS = 10,
  REPETITION_REQUIRED = 0,
  REPETITION_OPTIONAL = 1,
};

// Minimum, maximum and null count of one column chunk, kept as PLAIN bytes.
struct ChunkStatistics {
  std::string min;
  std::string max;
  bool has_value = false;
  std::int64_t min_int = 0;
  std::int64_t max_int = 0;
  std::uint64_t nulls = 0;

  void add_int(std::int64_t value) {
    if (!has_value || value < min_int) min_int = value;
    if (!has_value || value > max_int) max_int = value;
    has_value = true;
  }
  // `value` in its order to the value added before it: one above that cannot be a new
  // minimum, one below it no new maximum, and a repeat changes nothing.
  void add_string(std::string_view value, ValueOrder order) {
    if (order == ValueOrder::Equal) return;
    if (!has_value || (order != ValueOrder::Greater && value < std::string_view(min))) min.assign(value);
    if (!has_value || (order != ValueOrder::Less && value > std::string_view(max))) max.assign(value);
    has_value = true;
  }
};

// The strings of a PLAIN page, each its 4-byte length and its bytes, as they come.
class PlainStrings {
 public:
  // Appends `value`; returns its order to the value before it on the page.
  ValueOrder add(std::string_view value) {
    ValueOrder order = ValueOrder::First;
    if (!bytes_.empty()) {
      const int c = std::string_view(bytes_).substr(last_).compare(value);
      order = c < 0 ? ValueOrder::Greater : c > 0 ? ValueOrder::Less : ValueOrder::Equal;
    }
    put_plain_i32(bytes_, static_cast<std::int32_t>(value.size()));
    last_ = bytes_.size();
    bytes_.append(value);
    return order;
  }
  std::size_t held_bytes() const { return bytes_.size(); }
  // Appends the page's values and starts a new page.
  void finish_page(std::string& out) {
    out += bytes_;
    bytes_.clear();
  }

 private:
  std::string bytes_;
  std::size_t last_ = 0;  // where the last value's bytes start
};

// The character after `code` in code point order, skipping the surrogates, which UTF-8 text
// never holds; 0 past the last one.
char32_t next_character(char32_t code) {
  if (code == 0xD7FF) return 0xE000;
  return code >= 0x10FFFF ? 0 : code + 1;
}

}  // namespace

std::string truncated_lower_bound(std::string_view value, std::size_t limit) {
  return std::string(value.substr(0, utf8_floor_boundary(value, limit)));
}

std::optional<std::string> truncated_upper_bound(std::string_view value, std::size_t limit) {
  if (value.size() <= limit) return std::string(value);
  // A prefix sorts before the value; raising its last character puts it after every text that
  // starts with the prefix. A character that cannot be raised goes, and the one before it is.
  std::string_view prefix = value.substr(0, utf8_floor_boundary(value, limit));
  while (!prefix.empty()) {
    std::size_t start = prefix.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(prefix[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const char32_t next = next_character(decode_utf8(prefix, at));
    prefix = prefix.substr(0, start);
    if (next != 0) {
      std::string bound(prefix);
      append_utf8(next, bound);
      return bound;
    }
  }
  return std::nullopt;
}

namespace {

// Lets the dictionary be searched with a string_view, without making a string of it.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view value) const { return std::hash<std::string_view>{}(value); }
};

}  // namespace

// The pages of one column in the current row group: the page being filled, the finished pages
// (compressed, with their headers) and the chunk's dictionary and statistics.
class ParquetColumnWriter {
 public:
  ParquetColumnWriter(const ParquetColumn& column, const ParquetLimits& limits)
      : column_(column), limits_(limits) {}

  void add_string(std::string_view value) {
    if (column_.encoding == ParquetEncoding::Dictionary && !dictionary_full_) {
      // A value seen before in the chunk lies within its bounds already: most rows repeat host,
      // root, kind and parent.
      const bool seen =
          (!dictionary_order_.empty() && value == *dictionary_order_[last_index_]) || find_in_dictionary(value);
      if (seen || dictionary_bytes_ + 4 + value.size() <= limits_.dictionary_bytes) {
        present();
        if (!seen) {
          add_to_dictionary(value);
          statistics_.add_string(value, ValueOrder::First);
        }
        indices_.push_back(last_index_);
        end_value(4 * indices_.size());
        return;
      }
      // Values too many and too long for one dictionary (a folder of random names): the pages so
      // far keep theirs, the rest of the chunk is PLAIN, as other writers do.
      finish_page();
      dictionary_full_ = true;
    }
    present();
    if (column_.encoding == ParquetEncoding::DeltaByteArray) {
      statistics_.add_string(value, strings_.add(value));
      end_value(strings_.held_bytes());
    } else {
      statistics_.add_string(value, plain_.add(value));
      end_value(plain_.held_bytes());
    }
  }
  void add_int(std::int64_t value) {
    present();
    ints_.push_back(value);
    statistics_.add_int(value);
    end_value(8 * ints_.size());
  }
  void add_bool(bool value) {
    present();
    ints_.push_back(value ? 1 : 0);
    statistics_.add_int(value ? 1 : 0);
    end_value(ints_.size() / 8);
  }
  void add_null() {
    levels_.push_back(0);
    ++statistics_.nulls;
    end_value(levels_.size() / 8);
  }

  // Ends the chunk's last page and compresses its dictionary.
  void finish_chunk();

  // Writes the compressed chunk to `write` at file offset `offset` and appends its ColumnChunk
  // struct to `thrift`; then starts an empty chunk. Returns the bytes written (compressed and
  // uncompressed), or nothing when the sink refused them.
  struct Written {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
  };
  template <class Write>
  std::optional<Written> write_chunk(std::uint64_t offset, ThriftWriter& thrift, Write&& write);

 private:
  void present() {
    if (column_.optional) levels_.push_back(1);
  }
  // Points last_index_ at `value` in the chunk's dictionary when it is there.
  bool find_in_dictionary(std::string_view value) {
    const auto found = dictionary_.find(value);
    if (found == dictionary_.end()) return false;
    last_index_ = found->second;
    return true;
  }
  void add_to_dictionary(std::string_view value) {
    last_index_ = static_cast<std::uint32_t>(dictionary_.size());
    dictionary_order_.push_back(&dictionary_.emplace(value, last_index_).first->first);
    dictionary_bytes_ += 4 + value.size();
  }
  void end_value(std::size_t held_bytes) {
    ++page_values_;
    if (page_values_ >= limits_.page_values || held_bytes >= limits_.page_bytes) finish_page();
  }
  // The encoding of the page being filled. Dictionary indices are marked PLAIN_DICTIONARY, as
  // version 1 pages of other writers mark them and every reader of those takes; the newer
  // RLE_DICTIONARY mark means the same bytes.
  std::int32_t value_encoding() const {
    switch (column_.encoding) {
      case ParquetEncoding::Dictionary: return dictionary_full_ ? ENCODING_PLAIN : ENCODING_PLAIN_DICTIONARY;
      case ParquetEncoding::DeltaByteArray: return ENCODING_DELTA_BYTE_ARRAY;
      case ParquetEncoding::DeltaBinaryPacked: return ENCODING_DELTA_BINARY_PACKED;
      case ParquetEncoding::Plain: break;
    }
    return ENCODING_PLAIN;
  }
  void encode_values(std::string& body);
  void finish_page();
  void add_page(std::int32_t type, std::int32_t values, std::int32_t encoding, std::string_view body,
                std::string& out);
  void add_statistics(ThriftWriter& thrift) const;

  const ParquetColumn& column_;
  const ParquetLimits& limits_;

  // The page being filled.
  std::uint32_t page_values_ = 0;
  std::vector<std::uint32_t> levels_;   // definition levels, optional columns only
  std::vector<std::int64_t> ints_;      // integers and booleans
  std::vector<std::uint32_t> indices_;  // dictionary indices
  DeltaByteArrayEncoder strings_;
  PlainStrings plain_;
  // Reused for every page, so that no page grows a buffer of its own.
  std::string body_;
  std::string levels_bytes_;
  std::string scratch_;

  // The chunk so far.
  std::string dictionary_page_;           // header and compressed body, once compressed
  std::string pages_;                     // data pages, each header and compressed body
  bool compressed_ = true;                // the chunk's pages are compressed with Snappy
  // By the chunk's first data page; always compressed with a dictionary, whose page of strings
  // (paths, names) Snappy shrinks, while its small pages of indices tell nothing.
  bool codec_decided_ = column_.encoding == ParquetEncoding::Dictionary;
  std::uint64_t pages_compressed_ = 0;    // the bodies' bytes, headers left out
  std::uint64_t pages_uncompressed_ = 0;  // the same before compression
  std::uint64_t chunk_values_ = 0;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> dictionary_;
  std::vector<const std::string*> dictionary_order_;
  std::size_t dictionary_bytes_ = 0;  // the dictionary page's size before compression
  bool dictionary_full_ = false;      // later values of the chunk are PLAIN
  std::uint32_t last_index_ = 0;      // of the value added last
  ChunkStatistics statistics_;
};

void ParquetColumnWriter::encode_values(std::string& body) {
  switch (column_.encoding) {
    case ParquetEncoding::Dictionary: {
      if (dictionary_full_) {
        plain_.finish_page(body);
        return;
      }
      // At least one bit: some readers take a width of 0 for a page of nothing.
      const int width = std::max(1, bit_width_of(dictionary_.empty() ? 0 : dictionary_.size() - 1));
      body.push_back(static_cast<char>(width));
      put_rle_hybrid(body, indices_, width);
      indices_.clear();
      return;
    }
    case ParquetEncoding::DeltaByteArray: strings_.finish_page(body); return;
    case ParquetEncoding::DeltaBinaryPacked:
      put_delta_binary_packed(body, ints_);
      ints_.clear();
      return;
    case ParquetEncoding::Plain: break;
  }
  if (column_.type == ParquetType::ByteArray) {
    plain_.finish_page(body);
  } else if (column_.type == ParquetType::Boolean) {
    std::vector<std::uint64_t> bits(ints_.begin(), ints_.end());
    put_bit_packed(body, bits, 1);
  } else {
    for (const std::int64_t value : ints_) {
      if (column_.type == ParquetType::Int32)
        put_plain_i32(body, static_cast<std::int32_t>(value));
      else
        put_plain_i64(body, value);
    }
  }
  ints_.clear();
}

void ParquetColumnWriter::finish_page() {
  if (page_values_ == 0) return;
  body_.clear();
  if (column_.optional) {
    // Definition levels of a version 1 page: their byte length, then the hybrid runs.
    levels_bytes_.clear();
    put_rle_hybrid(levels_bytes_, levels_, 1);
    put_plain_i32(body_, static_cast<std::int32_t>(levels_bytes_.size()));
    body_ += levels_bytes_;
    levels_.clear();
  }
  encode_values(body_);
  // Data pages are compressed as they end; only the dictionary waits for the chunk's end.
  add_page(PAGE_DATA, static_cast<std::int32_t>(page_values_), value_encoding(), body_, pages_);
  chunk_values_ += page_values_;
  page_values_ = 0;
}

void ParquetColumnWriter::add_page(std::int32_t type, std::int32_t values, std::int32_t encoding,
                                   std::string_view body, std::string& out) {
  std::string_view stored = body;
  if (compressed_) {
    scratch_.clear();
    snappy_compress(body, scratch_);
    // The chunk's first data page decides for the chunk: bytes that Snappy cannot shrink by an
    // eighth (random names, times to the microsecond) are cheaper stored as they are.
    if (!codec_decided_ && type == PAGE_DATA) {
      codec_decided_ = true;
      compressed_ = scratch_.size() <= body.size() - body.size() / 8;
    }
    if (compressed_) stored = scratch_;
  }
  ThriftWriter header(out);
  header.field_i32(1, type);
  header.field_i32(2, static_cast<std::int32_t>(body.size()));
  header.field_i32(3, static_cast<std::int32_t>(stored.size()));
  if (type == PAGE_DICTIONARY) {
    header.begin_struct_field(7);
    header.field_i32(1, values);
    header.field_i32(2, encoding);
  } else {
    header.begin_struct_field(5);
    header.field_i32(1, values);
    header.field_i32(2, encoding);
    header.field_i32(3, ENCODING_RLE);
    header.field_i32(4, ENCODING_RLE);
  }
  header.end_struct();
  header.end_struct();
  out += stored;
  pages_compressed_ += stored.size();
  pages_uncompressed_ += body.size();
}

void ParquetColumnWriter::add_statistics(ThriftWriter& thrift) const {
  thrift.begin_struct_field(12);
  std::string min;
  std::string max;
  const bool bounds = statistics_.has_value;
  std::optional<std::string> upper;
  if (column_.type == ParquetType::ByteArray) {
    // A path of 30,000 bytes as a bound in every row group would cost more than the skipping it
    // allows: long bounds are cut, and marked inexact.
    min = truncated_lower_bound(statistics_.min, limits_.statistics_bytes);
    upper = truncated_upper_bound(statistics_.max, limits_.statistics_bytes);
    if (upper) max = *upper;
  } else if (column_.type == ParquetType::Int32) {
    put_plain_i32(min, static_cast<std::int32_t>(statistics_.min_int));
    put_plain_i32(max, static_cast<std::int32_t>(statistics_.max_int));
  } else if (column_.type == ParquetType::Int64) {
    put_plain_i64(min, statistics_.min_int);
    put_plain_i64(max, statistics_.max_int);
  } else {
    min.push_back(static_cast<char>(statistics_.min_int));
    max.push_back(static_cast<char>(statistics_.max_int));
  }
  // The old min and max fields are compared as signed: right for numbers, undefined for strings.
  const bool legacy = bounds && column_.type != ParquetType::ByteArray;
  if (legacy) thrift.field_binary(1, max);
  if (legacy) thrift.field_binary(2, min);
  thrift.field_i64(3, static_cast<std::int64_t>(statistics_.nulls));
  const bool has_max = bounds && (column_.type != ParquetType::ByteArray || upper);
  if (has_max) thrift.field_binary(5, max);
  if (bounds) thrift.field_binary(6, min);
  if (has_max) thrift.field_bool(7, max.size() == statistics_.max.size() || column_.type != ParquetType::ByteArray);
  if (bounds) thrift.field_bool(8, min.size() == statistics_.min.size() || column_.type != ParquetType::ByteArray);
  thrift.end_struct();
}

void ParquetColumnWriter::finish_chunk() {
  finish_page();
  if (column_.encoding == ParquetEncoding::Dictionary) {
    // The dictionary comes first in the chunk, but is complete only now.
    std::string body;
    for (const std::string* value : dictionary_order_) put_plain_byte_array(body, *value);
    add_page(PAGE_DICTIONARY, static_cast<std::int32_t>(dictionary_order_.size()), ENCODING_PLAIN_DICTIONARY, body,
             dictionary_page_);
  }
}

template <class Write>
std::optional<ParquetColumnWriter::Written> ParquetColumnWriter::write_chunk(std::uint64_t offset, ThriftWriter& thrift,
                                                                             Write&& write) {
  const std::string& dictionary_page = dictionary_page_;
  Written written;
  written.compressed = dictionary_page.size() + pages_.size();
  // Header bytes count in both totals; the bodies' uncompressed sizes replace their compressed.
  written.uncompressed = written.compressed - pages_compressed_ + pages_uncompressed_;
  if (!write(dictionary_page) || !write(pages_)) return std::nullopt;

  thrift.begin_list_struct();
  thrift.field_i64(2, 0);  // no column metadata outside the footer
  thrift.begin_struct_field(3);
  thrift.field_i32(1, static_cast<std::int32_t>(column_.type));
  if (column_.encoding == ParquetEncoding::Dictionary) {
    thrift.begin_list_field(2, ThriftType::I32, dictionary_full_ ? 3 : 2);
    thrift.list_i32(ENCODING_PLAIN_DICTIONARY);
    thrift.list_i32(ENCODING_RLE);
    if (dictionary_full_) thrift.list_i32(ENCODING_PLAIN);
  } else {
    const std::int32_t encoding = value_encoding();
    thrift.begin_list_field(2, ThriftType::I32, 2);
    thrift.list_i32(encoding);
    thrift.list_i32(ENCODING_RLE);
  }
  thrift.begin_list_field(3, ThriftType::Binary, 1);
  thrift.list_binary(column_.name);
  thrift.field_i32(4, compressed_ ? CODEC_SNAPPY : CODEC_UNCOMPRESSED);
  thrift.field_i64(5, static_cast<std::int64_t>(chunk_values_));
  thrift.field_i64(6, static_cast<std::int64_t>(written.uncompressed));
  thrift.field_i64(7, static_cast<std::int64_t>(written.compressed));
  thrift.field_i64(9, static_cast<std::int64_t>(offset + dictionary_page.size()));
  if (!dictionary_page.empty()) thrift.field_i64(11, static_cast<std::int64_t>(offset));
  add_statistics(thrift);
  thrift.end_struct();
  thrift.end_struct();

  pages_.clear();
  dictionary_page_.clear();
  compressed_ = true;
  codec_decided_ = column_.encoding == ParquetEncoding::Dictionary;
  pages_compressed_ = 0;
  pages_uncompressed_ = 0;
  chunk_values_ = 0;
  dictionary_.clear();
  dictionary_order_.clear();
  dictionary_bytes_ = 0;
  dictionary_full_ = false;
  statistics_ = ChunkStatistics{};
  return written;
}

ParquetWriter::ParquetWriter(std::vector<ParquetColumn> columns, const TextSink& sink, std::string created_by,
                             ParquetLimits limits)
    : columns_(std::move(columns)),
      sink_(sink),
      created_by_(std::move(created_by)),
      limits_(limits) {
  for (const ParquetColumn& column : columns_) writers_.push_back(std::make_unique<ParquetColumnWriter>(column, limits_));
  write(MAGIC);
}

ParquetWriter::~ParquetWriter() = default;

void ParquetWriter::add_string(std::size_t column, std::string_view value) { writers_[column]->add_string(value); }
void ParquetWriter::add_int(std::size_t column, std::int64_t value) { writers_[column]->add_int(value); }
void ParquetWriter::add_bool(std::size_t column, bool value) { writers_[column]->add_bool(value); }
void ParquetWriter::add_null(std::size_t column) { writers_[column]->add_null(); }

bool ParquetWriter::write(std::string_view bytes) {
  if (ok_ && !bytes.empty()) ok_ = sink_(bytes);
  offset_ += bytes.size();
  return ok_;
}

bool ParquetWriter::end_row() {
  ++rows_;
  if (++group_rows_ >= limits_.row_group_rows) flush_row_group();
  return ok_;
}

bool ParquetWriter::flush_row_group() {
  if (group_rows_ == 0) return ok_;
  for (const auto& writer : writers_) writer->finish_chunk();
  const std::uint64_t start = offset_;
  ThriftWriter thrift(row_groups_);
  thrift.begin_list_field(1, ThriftType::Struct, writers_.size());
  std::uint64_t uncompressed = 0;
  for (const auto& writer : writers_) {
    const auto written = writer->write_chunk(offset_, thrift, [this](std::string_view bytes) { return write(bytes); });
    if (!written) return false;
    uncompressed += written->uncompressed;
  }
  thrift.field_i64(2, static_cast<std::int64_t>(uncompressed));
  thrift.field_i64(3, group_rows_);
  thrift.field_i64(5, static_cast<std::int64_t>(start));
  thrift.field_i64(6, static_cast<std::int64_t>(offset_ - start));
  thrift.end_struct();
  ++row_group_count_;
  group_rows_ = 0;
  return ok_;
}

bool ParquetWriter::finish() {
  if (!flush_row_group()) return false;
  std::string footer;
  ThriftWriter thrift(footer);
  thrift.field_i32(1, 1);
  thrift.begin_list_field(2, ThriftType::Struct, columns_.size() + 1);
  thrift.begin_list_struct();
  thrift.field_binary(4, "schema");
  thrift.field_i32(5, static_cast<std::int32_t>(columns_.size()));
  thrift.end_struct();
  for (const ParquetColumn& column : columns_) {
    thrift.begin_list_struct();
    thrift.field_i32(1, static_cast<std::int32_t>(column.type));
    thrift.field_i32(3, column.optional ? REPETITION_OPTIONAL : REPETITION_REQUIRED);
    thrift.field_binary(4, column.name);
    // The converted type beside the logical type, for readers that know only the older one.
    if (column.meaning == ParquetMeaning::Utf8String) {
      thrift.field_i32(6, CONVERTED_UTF8);
      thrift.begin_struct_field(10);
      thrift.begin_struct_field(1);  // STRING
      thrift.end_struct();
      thrift.end_struct();
    } else if (column.meaning == ParquetMeaning::TimestampMicrosUtc) {
      thrift.field_i32(6, CONVERTED_TIMESTAMP_MICROS);
      thrift.begin_struct_field(10);
      thrift.begin_struct_field(8);  // TIMESTAMP
      thrift.field_bool(1, true);    // adjusted to UTC
      thrift.begin_struct_field(2);
      thrift.begin_struct_field(2);  // MICROS
      thrift.end_struct();
      thrift.end_struct();
      thrift.end_struct();
      thrift.end_struct();
    }
    thrift.end_struct();
  }
  thrift.field_i64(3, static_cast<std::int64_t>(rows_));
  thrift.begin_list_field(4, ThriftType::Struct, row_group_count_);
  footer += row_groups_;
  thrift.field_binary(6, created_by_);
  // Every column's statistics follow the order of its type: byte order for strings, signed
  // order for numbers.
  thrift.begin_list_field(7, ThriftType::Struct, columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    thrift.begin_list_struct();
    thrift.begin_struct_field(1);
    thrift.end_struct();
    thrift.end_struct();
  }
  thrift.end_struct();
  std::string length;
  put_plain_i32(length, static_cast<std::int32_t>(footer.size()));
  return write(footer) && write(length) && write(MAGIC);
}

}  // namespace zds
