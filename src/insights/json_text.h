// The small pieces of JSON text that the snapshot writer and the report writers share.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace zds {

// Appends `text` as a JSON string: quote and backslash escaped, \b \f \n \r \t for those
// controls, \u00xx (lower-case hex) for the other characters below U+0020, everything else,
// "/" and non-ASCII included, as it is.
void append_json_string(std::string& out, std::string_view text);

// As append_json_string, and also \u003c, \u003e, \u0026, \u2028 and \u2029 for "<", ">", "&",
// LINE SEPARATOR and PARAGRAPH SEPARATOR: the string can then sit inside an HTML <script>
// element, whose text ends at the first "</script", without any name being able to end it.
void append_json_string_for_html(std::string& out, std::string_view text);

// As append_json_string, and also \u007f for DEL: ncdu writes it so and its importer refuses the
// raw byte, although JSON allows it.
void append_json_string_for_ncdu(std::string& out, std::string_view text);

// Appends an unsigned integer in plain decimal.
inline void append_decimal(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace zds
