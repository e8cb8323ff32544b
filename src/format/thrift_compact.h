// The Thrift compact protocol, writing side only: what a Parquet file's footer and page headers
// are made of. Fields carry their id as a delta from the previous field of the same struct,
// integers are zigzag varints and strings a varint length before their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// The compact protocol's type codes, as they appear in field and list headers.
enum class ThriftType : std::uint8_t {
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

// Appends one Thrift struct (with the structs and lists inside it) to `out`. Fields must come in
// ascending id order within each struct, as Thrift's own writers emit them; end_struct writes
// the stop byte of the innermost open struct.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::string& out) : out_(out) { last_ids_.push_back(0); }

  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_bool(std::int16_t id, bool value);
  void field_binary(std::int16_t id, std::string_view bytes);
  void begin_struct_field(std::int16_t id);
  // A list field holding `size` elements of `element`; the elements follow as list_* calls.
  void begin_list_field(std::int16_t id, ThriftType element, std::size_t size);

  void list_i32(std::int32_t value) { varint(zigzag(value)); }
  void list_binary(std::string_view bytes);
  // A struct element of a list; closed by end_struct like a struct field.
  void begin_list_struct() { last_ids_.push_back(0); }

  // Writes the stop byte of the innermost open struct (the outermost one included).
  void end_struct();

  static std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  }

 private:
  void field_header(std::int16_t id, ThriftType type);
  void varint(std::uint64_t value);

  std::string& out_;
  std::vector<std::int16_t> last_ids_;  // per open struct: the id of its last field
};

}  // namespace zds
