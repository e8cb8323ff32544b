#include "insights/json_text.h"

namespace zds {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Appends "\u00" and the byte in hexadecimal.
void append_u00(std::string& out, unsigned char c) {
  out += "\\u00";
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0xF]);
}

// The escape of a quote, backslash or control character.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: append_u00(out, c);
  }
}

enum class Escapes { Json, Html, Ncdu };

template <Escapes Kind>
void append_string(std::string& out, std::string_view text) {
  constexpr bool ForHtml = Kind == Escapes::Html;
  out.push_back('"');
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool html_special = ForHtml && (c == '<' || c == '>' || c == '&' || c == 0xE2);
    const bool del = Kind == Escapes::Ncdu && c == 0x7F;
    if (c >= 0x20 && !del && c != '"' && c != '\\' && !html_special) continue;
    // Runs of characters that need no escape are copied in one piece.
    out.append(text.substr(plain_start, i - plain_start));
    plain_start = i + 1;
    if (!html_special) {
      append_escape(out, c);
    } else if (c != 0xE2) {
      append_u00(out, c);
    } else if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 (E2 80 A8 and E2 80 A9) end a line in older script parsers.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      plain_start = i + 1;
    } else {
      out.push_back(text[i]);  // another character starting with E2: kept as it is
    }
  }
  out.append(text.substr(plain_start));
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string<Escapes::Json>(out, text); }

void append_json_string_for_html(std::string& out, std::string_view text) { append_string<Escapes::Html>(out, text); }

void append_json_string_for_ncdu(std::string& out, std::string_view text) { append_string<Escapes::Ncdu>(out, text); }

}  // namespace zds
