/*
 * Encodes Thrift structs straight into the caller's string. Field calls go through field_header,
 * which measures the id against the top of last_ids_; opening a struct pushes a level there and
 * end_struct pops it, so calls must nest.
 */
#include "format/thrift_compact.h"

#include "platform/varint.h"

namespace zds {

void ThriftWriter::varint(std::uint64_t value) { put_varint<char>(out_, value); }

void ThriftWriter::field_header(std::int16_t id, ThriftType type) {
  const int delta = id - last_ids_.back();
  // The delta fills the upper four bits, where 0 marks the long form: I32 field 3 after field 1
  // gives 0x25.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>(delta << 4 | static_cast<int>(type)));
  } else {
    // Ids that go back or jump far are written whole, as a zigzag varint after the type.
    out_.push_back(static_cast<char>(type));
    varint(zigzag(id));
  }
  last_ids_.back() = id;
}

void ThriftWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, ThriftType::I32);
  varint(zigzag(value));
}

void ThriftWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, ThriftType::I64);
  varint(zigzag(value));
}

void ThriftWriter::field_bool(std::int16_t id, bool value) {
  // A boolean field is all header: its value is the type code.
  field_header(id, value ? ThriftType::BoolTrue : ThriftType::BoolFalse);
}

void ThriftWriter::field_binary(std::int16_t id, std::string_view bytes) {
  field_header(id, ThriftType::Binary);
  list_binary(bytes);
}

void ThriftWriter::list_binary(std::string_view bytes) {
  varint(bytes.size());
  out_.append(bytes);
}

void ThriftWriter::begin_struct_field(std::int16_t id) {
  field_header(id, ThriftType::Struct);
  // Nested ids count from 0 again, while the parent's last id waits beneath for its next field.
  last_ids_.push_back(0);
}

void ThriftWriter::begin_list_field(std::int16_t id, ThriftType element, std::size_t size) {
  field_header(id, ThriftType::List);
  // An upper half of 15 announces a varint size, so 14 is the largest that fits here.
  if (size < 15) {
    out_.push_back(static_cast<char>(size << 4 | static_cast<std::size_t>(element)));
  } else {
    out_.push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
    varint(size);
  }
}

void ThriftWriter::end_struct() {
  // Type codes start at 1, so no field header is zero. Closing the outermost struct empties
  // last_ids_; no field may follow.
  out_.push_back('\0');
  last_ids_.pop_back();
}

}  // namespace zds
