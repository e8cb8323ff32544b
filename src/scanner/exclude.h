// Entries left out of a walk: glob patterns as GNU du takes them. An entry that a pattern matches
// is never added, and a folder so left out is never listed, so the tree holds nothing of it.
//
// Each pattern is matched, as du matches it, against the entry's path as du spells it (the
// scanned folder as typed, its trailing separators left off, then "/" and the names below it:
// "X/sub/x" in a scan of "X") and against every tail of that path that starts after a "/"
// ("sub/x", "x"), with wildcards that match "/" too (fnmatch without FNM_PATHNAME). So "x" and
// "sub/x" leave out every x (in a folder sub) at any depth, "X/*" everything below the scanned
// folder X, "a*b" also a/x/b, and "/srv/x" only the x of a scan of "/srv". Two departures from
// du: the scanned folder itself is never left out (du leaves out the whole scan), and a pattern
// that ends in "/", which du never matches, matches folders only. Names and paths are matched as
// they are on disk (bytes that are not UTF-8 included; on Windows in WTF-8), so a pattern typed
// with the same bytes names such a file. On Windows, whose names are alike in either case and
// whose paths take either separator, ASCII letters match either case, and "\" in a pattern or
// the typed folder is "/" (and no escape).
#pragma once

#include <cstdint>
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
// surrogate in WTF-8. Case counts, unless `fold_case`: then an ASCII letter matches either case.
bool glob_match(std::string_view pattern, std::string_view text, bool fold_case = false);

// Why a pattern cannot serve, as the end of a usage error, or nothing when it can: a character
// class that is no POSIX class, the forms "[=...=]" and "[. ...]" (not supported).
std::optional<std::string> pattern_problem(std::string_view pattern);

// The path of the scanned folder as patterns see it (`typed` as native_bytes gives it): as typed,
// trailing separators left off but for a root's own ("/", "C:/"), on Windows with "/" for "\".
std::string pattern_path_of_top(std::string_view typed);

class ExcludePatterns {
 public:
  ExcludePatterns() = default;
  // The patterns, each free of pattern_problem.
  ExcludePatterns(const std::vector<std::string>& patterns);  // NOLINT(google-explicit-constructor)

  bool empty() const { return patterns_.empty(); }
  // Whether some pattern needs the paths of the entries, not only their names.
  bool matches_paths() const { return matches_paths_; }

  // Whether the entry is left out: `name` its real name, `folder_path` the path of the folder that
  // holds it as patterns see it (pattern_path_of_top, then "/" and the names below; only read
  // when matches_paths()).
  bool excludes(std::string_view name, bool is_folder, std::string_view folder_path = {}) const;

 private:
  // What of an entry's path a pattern can match. A pattern without "/" and without a wildcard
  // can only match a tail without "/": the name; so can one without "/" whose only wildcards are
  // the stars it starts with ("*.o"). A pattern that starts with "*" matches some tail only if it
  // matches the whole path, as the star takes in what lies before the tail.
  enum class Reach : std::uint8_t { NAME, WHOLE_PATH, EVERY_TAIL };
  struct Pattern {
    std::string glob;  // without the trailing "/" of a pattern for folders only
    Reach reach = Reach::EVERY_TAIL;
    bool folders_only = false;
  };
  std::vector<Pattern> patterns_;
  bool matches_paths_ = false;
};

}  // namespace zds
