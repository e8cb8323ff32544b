// Names left out of a walk: glob patterns as du, ncdu and gdu take them. An entry whose name
// matches any pattern is never added, and a folder so left out is never listed, so the tree
// holds nothing of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zds {

// Whether `name` matches `pattern` as a whole: "*" stands for any run of characters (none
// included), "?" for one character, "[...]" for one character of a set ("a-z" ranges, "!" or "^"
// first to negate, "]" first to include it) and "\" takes the next character literally. An
// unclosed "[" is itself. Characters are UTF-8; a byte that is not is one character on its own.
// Case counts.
bool glob_match(std::string_view pattern, std::string_view name);

struct ExcludePatterns {
  std::vector<std::string> patterns;

  bool empty() const { return patterns.empty(); }
  // True when any pattern matches the name.
  bool excludes(std::string_view name) const;
};

}  // namespace zds
