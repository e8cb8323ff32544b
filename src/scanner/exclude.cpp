#include "scanner/exclude.h"

#include "platform/unicode.h"

namespace zds {
namespace {

// One character of a pattern or a name: a code point, or a byte that is not UTF-8 (kept apart
// from every code point), and how many bytes it takes.
struct Unit {
  char32_t value = 0;
  std::size_t length = 1;
};

constexpr char32_t RAW_BYTE = 0x110000;

Unit unit_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = utf8_sequence_length(text, at);
  if (length == 0) {
    return {RAW_BYTE + lead, 1};
  }
  std::size_t next = at;
  const char32_t c = decode_utf8(text, next);
  return {c, length};
}

// A pattern character, "\" taking the next one literally.
Unit pattern_unit_at(std::string_view pattern, std::size_t at) {
  if (pattern[at] == '\\' && at + 1 < pattern.size()) {
    const Unit escaped = unit_at(pattern, at + 1);
    return {escaped.value, escaped.length + 1};
  }
  return unit_at(pattern, at);
}

struct SetResult {
  bool closed = false;   // false: no closing "]", so the "[" is an ordinary character
  bool matched = false;
  std::size_t end = 0;   // just past the closing "]"
};

SetResult match_set(std::string_view pattern, std::size_t open, char32_t c) {
  std::size_t at = open + 1;
  bool negate = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negate = true;
    ++at;
  }
  bool found = false;
  for (bool first = true; at < pattern.size(); first = false) {
    if (pattern[at] == ']' && !first) return {true, found != negate, at + 1};
    const Unit low = pattern_unit_at(pattern, at);
    at += low.length;
    Unit high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      high = pattern_unit_at(pattern, at + 1);
      at += 1 + high.length;
    }
    if (low.value <= c && c <= high.value) found = true;
  }
  return {};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  // Where to resume after the last "*": the pattern just past it, and the name position it has
  // swallowed up to. Only the last star needs retrying, which keeps the match linear per star.
  std::size_t star_p = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      const Unit here = unit_at(name, n);
      bool advanced = false;
      if (pattern[p] == '?') {
        ++p;
        advanced = true;
      } else {
        const SetResult set = pattern[p] == '[' ? match_set(pattern, p, here.value) : SetResult{};
        if (set.closed) {
          if (set.matched) {
            p = set.end;
            advanced = true;
          }
        } else {
          const Unit wanted = pattern_unit_at(pattern, p);
          if (wanted.value == here.value) {
            p += wanted.length;
            advanced = true;
          }
        }
      }
      if (advanced) {
        n += here.length;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    star_n += unit_at(name, star_n).length;
    n = star_n;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ExcludePatterns::excludes(std::string_view name) const {
  for (const std::string& pattern : patterns) {
    if (glob_match(pattern, name)) return true;
  }
  return false;
}

}  // namespace zds
