#include "scanner/exclude.h"

#include <algorithm>

#include "platform/native_path.h"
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
    if (is_encoded_surrogate(text, at)) {
      return {0xD000 | (static_cast<char32_t>(text[at + 1] & 0x3F) << 6) | static_cast<char32_t>(text[at + 2] & 0x3F),
              3};
    }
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

// The POSIX character classes, for ASCII characters as in the C locale.
bool in_class(std::string_view name, char32_t c, bool& known) {
  known = true;
  const bool ascii = c < 0x80;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7F;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return ascii && (c < 0x20 || c == 0x7F);
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// A "[:name:]", "[=x=]" or "[.x.]" form inside a set at `at`: its kind (':', '=' or '.'), its
// text between the delimiters and the place just past it; kind 0 when there is none.
struct Bracketed {
  char kind = 0;
  std::string_view text;
  std::size_t end = 0;
};

Bracketed bracketed_at(std::string_view pattern, std::size_t at) {
  if (at + 1 >= pattern.size() || pattern[at] != '[') return {};
  const char kind = pattern[at + 1];
  if (kind != ':' && kind != '=' && kind != '.') return {};
  const char close[] = {kind, ']', '\0'};
  const std::size_t end = pattern.find(close, at + 2);
  if (end == std::string_view::npos) return {};
  return {kind, pattern.substr(at + 2, end - at - 2), end + 2};
}

// The other case of an ASCII letter; any other character itself.
char32_t other_case(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  return c;
}

SetResult match_set(std::string_view pattern, std::size_t open, char32_t c, bool fold_case) {
  std::size_t at = open + 1;
  bool negate = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negate = true;
    ++at;
  }
  bool found = false;
  for (bool first = true; at < pattern.size(); first = false) {
    if (pattern[at] == ']' && !first) return {true, found != negate, at + 1};
    if (const Bracketed form = bracketed_at(pattern, at); form.kind == ':') {
      bool known = false;
      if (in_class(form.text, c, known) || (fold_case && in_class(form.text, other_case(c), known))) found = true;
      at = form.end;
      continue;
    }
    const Unit low = pattern_unit_at(pattern, at);
    at += low.length;
    Unit high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      high = pattern_unit_at(pattern, at + 1);
      at += 1 + high.length;
    }
    if (low.value <= c && c <= high.value) found = true;
    if (fold_case && low.value <= other_case(c) && other_case(c) <= high.value) found = true;
  }
  return {};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view name, bool fold_case) {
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
        const SetResult set = pattern[p] == '[' ? match_set(pattern, p, here.value, fold_case) : SetResult{};
        if (set.closed) {
          if (set.matched) {
            p = set.end;
            advanced = true;
          }
        } else {
          const Unit wanted = pattern_unit_at(pattern, p);
          if (wanted.value == here.value || (fold_case && other_case(wanted.value) == here.value)) {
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

namespace {

// The problem of the set that opens at `open`, if it is one (closed) and has one.
std::optional<std::string> set_problem(std::string_view pattern, std::size_t open) {
  std::size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  std::optional<std::string> problem;
  for (bool first = true; at < pattern.size(); first = false) {
    if (pattern[at] == ']' && !first) return problem;
    const Bracketed form = bracketed_at(pattern, at);
    if (form.kind == 0) {
      at += pattern_unit_at(pattern, at).length;
      continue;
    }
    bool known = form.kind == ':';
    if (known) in_class(form.text, 0, known);
    if (!known && !problem) {
      problem = form.kind == ':' ? "unknown character class [:" + std::string(form.text) + ":]"
                                 : std::string("[") + form.kind + " " + form.kind + "] is not supported";
    }
    at = form.end;
  }
  return std::nullopt;  // unclosed: the "[" is an ordinary character
}

}  // namespace

namespace {

// A pattern as it is matched: on Windows, where "\\" separates folders as "/" does, with "/" for
// each (and so no escape); elsewhere as typed.
std::string as_matched(std::string_view typed) {
  std::string pattern(typed);
  if (IS_WINDOWS) std::replace(pattern.begin(), pattern.end(), '\\', '/');
  return pattern;
}

}  // namespace

std::optional<std::string> pattern_problem(std::string_view typed) {
  const std::string pattern = as_matched(typed);
  for (std::size_t at = 0; at < pattern.size(); at += pattern_unit_at(pattern, at).length) {
    if (pattern[at] != '[') continue;
    if (auto problem = set_problem(pattern, at)) return problem;
  }
  return std::nullopt;
}

std::string pattern_path_of_top(std::string_view typed) {
  std::string path(typed);
  if (IS_WINDOWS) std::replace(path.begin(), path.end(), '\\', '/');
  // du spells "X/" and "X//" as "X", and "/" as itself; so is a drive's root ("C:/") kept whole.
  while (path.size() > 1 && path.back() == '/' && !(IS_WINDOWS && path[path.size() - 2] == ':')) path.pop_back();
  return path;
}

namespace {

// Whether a pattern holds a wildcard, which may match "/": "*", "?" or a set.
bool has_wildcard(std::string_view glob) {
  for (std::size_t at = 0; at < glob.size(); at += pattern_unit_at(glob, at).length) {
    if (glob[at] == '*' || glob[at] == '?' || glob[at] == '[') return true;
  }
  return false;
}

}  // namespace

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
  for (const std::string& typed : patterns) {
    std::string text = as_matched(typed);
    Pattern pattern;
    pattern.folders_only = text.size() > 1 && text.back() == '/';
    if (pattern.folders_only) text.pop_back();
    // "*.o" and its like: a star, then a name's end without "/" or wildcards. A path ends so only
    // where its name does, so the name alone tells, and no path is built for each entry.
    const std::size_t stars = text.find_first_not_of('*');
    const bool name_end = stars == std::string::npos || !has_wildcard(std::string_view(text).substr(stars));
    if (text.find('/') == std::string::npos && (name_end || !has_wildcard(text))) {
      pattern.reach = Reach::NAME;
    } else if (!text.empty() && text.front() == '*') {
      pattern.reach = Reach::WHOLE_PATH;
    }
    matches_paths_ = matches_paths_ || pattern.reach != Reach::NAME;
    pattern.glob = std::move(text);
    patterns_.push_back(std::move(pattern));
  }
}

bool ExcludePatterns::excludes(std::string_view name, bool is_folder, std::string_view folder_path) const {
  // The path as du spells it: the folder's, then the name.
  std::string path;
  if (matches_paths_) {
    path.reserve(folder_path.size() + 1 + name.size());
    path += folder_path;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  }
  for (const Pattern& pattern : patterns_) {
    if (pattern.folders_only && !is_folder) continue;
    if (pattern.reach == Reach::NAME) {
      if (glob_match(pattern.glob, name, IS_WINDOWS)) return true;
      continue;
    }
    if (glob_match(pattern.glob, path, IS_WINDOWS)) return true;
    if (pattern.reach == Reach::WHOLE_PATH) continue;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (glob_match(pattern.glob, std::string_view(path).substr(slash + 1), IS_WINDOWS)) return true;
    }
  }
  return false;
}

}  // namespace zds
