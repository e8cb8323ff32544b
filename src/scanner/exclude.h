// Entries left out of a walk: glob patterns as du, ncdu and gdu take them. An entry that a
// pattern matches is never added, and a folder so left out is never listed, so the tree holds
// nothing of it.
//
// A pattern without "/" is matched against the entry's name. A pattern with "/" is matched, as
// du and ncdu match it, against the entry's path: the path below the scanned folder as du spells
// it in a scan of ".", without the dot ("/sub/x" for the file x in the folder sub), and every tail
// of it that starts after a "/" ("sub/x", "x"). So "sub/x" leaves out every x in a folder sub at
// any depth, "/sub/x" only the one right below the scanned folder, and "*/x" every x, since
// wildcards match "/" too. A pattern that ends in "/" matches folders only. Names and paths are
// matched as they are on disk (bytes that are not UTF-8 included; on Windows in WTF-8), so a
// pattern typed with the same bytes names such a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// Whether `text` matches `pattern` as a whole: "*" stands for any run of characters (none
// included), "?" for one character, "[...]" for one character of a set ("a-z" ranges, the POSIX
// classes "[:digit:]" and the like for ASCII characters, "!" or "^" first to negate, "]" first
// to include it) and "\" takes the next character literally. An unclosed "[" is itself.
// Characters are UTF-8; a byte that is not is one character on its own, and so is an unpaired
// surrogate in WTF-8. Case counts.
bool glob_match(std::string_view pattern, std::string_view text);

// Why a pattern cannot serve, as the end of a usage error, or nothing when it can: a character
// class that is no POSIX class, the forms "[=...=]" and "[. ...]" (not supported), a path with an
// empty, "." or ".." component (no path below the scanned folder has one).
std::optional<std::string> pattern_problem(std::string_view pattern);

class ExcludePatterns {
 public:
  ExcludePatterns() = default;
  // The patterns, each free of pattern_problem.
  ExcludePatterns(std::vector<std::string> patterns);  // NOLINT(google-explicit-constructor)

  bool empty() const { return patterns_.empty(); }
  // Whether some pattern needs the paths of the entries, not only their names.
  bool matches_paths() const { return matches_paths_; }

  // Whether the entry is left out: `name` its real name, `folder_path` the path below the scanned
  // folder of the folder that holds it ("" for the scanned folder itself; only read when
  // matches_paths()).
  bool excludes(std::string_view name, bool is_folder, std::string_view folder_path = {}) const;

 private:
  struct Pattern {
    std::string glob;      // without the trailing "/" of a pattern for folders only
    bool on_path = false;  // matched against the path, not the name
    bool folders_only = false;
  };
  std::vector<Pattern> patterns_;
  bool matches_paths_ = false;
};

}  // namespace zds
