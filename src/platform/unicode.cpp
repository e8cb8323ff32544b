#include "platform/unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zds {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Walks the UTF-8 sequence that starts at `pos` as far as it stays well-formed, following the
// table of well-formed byte sequences of the Unicode standard (chapter 3). Returns how many
// bytes matched and sets `needed` to the length the lead byte announces (0 for a bad lead).
std::size_t matched_prefix(std::string_view s, std::size_t pos, std::size_t& needed) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) {
    needed = 1;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    needed = 0;
    return 0;
  }
  std::size_t n = 1;
  if (pos + 1 < s.size() && byte(pos + 1) >= lo && byte(pos + 1) <= hi) {
    n = 2;
    while (n < needed && pos + n < s.size() && byte(pos + n) >= 0x80 && byte(pos + n) <= 0xBF) ++n;
  }
  return n;
}

// How many bytes one U+FFFD replaces: the maximal subpart of a well-formed sequence, at least
// one byte, so that one broken character gives one replacement.
std::size_t ill_formed_length(std::string_view s, std::size_t pos) {
  std::size_t needed = 0;
  const std::size_t n = matched_prefix(s, pos, needed);
  return n == 0 ? 1 : n;
}

}  // namespace

bool is_encoded_surrogate(std::string_view bytes, std::size_t at) {
  return at + 2 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xED &&
         (static_cast<unsigned char>(bytes[at + 1]) & 0xE0) == 0xA0 &&
         (static_cast<unsigned char>(bytes[at + 2]) & 0xC0) == 0x80;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  std::size_t needed = 0;
  const std::size_t n = matched_prefix(s, pos, needed);
  return n == needed ? n : 0;
}

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks UTF-16 units, handing each character to `emit`; an unpaired surrogate is handed on as
// U+FFFD, or as itself when `keep_unpaired` (WTF-8, which keeps such a name apart from others).
// Returns false when any surrogate was unpaired.
template <class Unit, class Emit>
bool for_each_utf16_char(std::size_t count, Unit unit, Emit emit, bool keep_unpaired = false) {
  bool clean = true;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(unit(i + 1))) {
      emit(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      emit(keep_unpaired ? u : REPLACEMENT);
      clean = false;
    } else {
      emit(u);
    }
  }
  return clean;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // File names are nearly always ASCII: skip ASCII eight bytes at a time before the careful walk.
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + pos, 8);
    if ((word & 0x8080'8080'8080'8080u) != 0) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  while (pos < bytes.size()) {
    const std::size_t len = utf8_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string replace_ill_formed_utf8(std::string_view bytes, IllFormedStandIn stand_in) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t len = utf8_sequence_length(bytes, pos);
    if (len != 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      pos += stand_in(bytes, pos, out);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  return replace_ill_formed_utf8(bytes, [](std::string_view text, std::size_t at, std::string& out) {
    append_utf8(REPLACEMENT, out);
    return ill_formed_length(text, at);
  });
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  std::size_t k = max_bytes;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return k;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for_each_utf16_char(units.size(), [&](std::size_t i) { return char32_t{units[i]}; },
                      [&](char32_t c) { append_utf8(c, out); });
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const bool clean = for_each_utf16_char(units.size(), [&](std::size_t i) { return char32_t{units[i]}; },
                                         [&](char32_t c) { append_utf8(c, out); });
  if (!clean) return std::nullopt;
  return out;
}

std::string utf16_to_wtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for_each_utf16_char(units.size(), [&](std::size_t i) { return char32_t{units[i]}; },
                      [&](char32_t c) { append_utf8(c, out); }, true);
  return out;
}

bool append_utf16le_as_utf8(const std::uint8_t* bytes, std::size_t count, std::string& out) {
  return for_each_utf16_char(
      count, [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); },
      [&](char32_t c) { append_utf8(c, out); });
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const std::size_t len = utf8_sequence_length(text, pos);
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  char32_t c = REPLACEMENT;
  switch (len) {
    case 1: c = byte(0); break;
    case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    case 4: c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F); break;
    default: pos += ill_formed_length(text, pos); return REPLACEMENT;
  }
  pos += len;
  return c;
}

bool is_white_space(char32_t c) {
  // The White_Space property of the Unicode Character Database (PropList.txt).
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t shared_prefix_length(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: keys in one folder share most of their length. The lowest set bit
    // of the difference is in the first byte that differs.
    for (; at + 8 <= common; at += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + at, 8);
      std::memcpy(&y, b.data() + at, 8);
      if (x != y) return at + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

}  // namespace zds
