#include <gtest/gtest.h>

#include <string>

#include "scanner/exclude.h"

namespace zds {
namespace {

TEST(GlobMatch, WildcardsSetsAndEscapes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"node_modules", "node_modules", true},
      {"node_modules", "node_modules2", false},
      {"*.tmp", "a.tmp", true},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "a.tmp.bak", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up on a near miss
      {"?", "ä", true},                                         // one character, two bytes
      {"??", "ä", false},
      {"?", "\xFF", true},  // a stray byte is one character
      {"file[0-9]", "file7", true},
      {"file[0-9]", "filex", false},
      {"file[!0-9]", "filex", true},
      {"file[^0-9]", "file7", false},
      {"[]x]", "]", true},
      {"[a-]", "-", true},
      {"[ä-ö]", "ö", true},
      {"[abc", "[abc", true},  // unclosed: a plain "["
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"Cache", "cache", false},  // case counts
      {"[[:digit:]]*", "7up", true},
      {"[[:digit:]]*", "up7", false},
      {"[![:alpha:]_]x", "_x", false},
      {"[![:alpha:]_]x", "-x", true},
      {"[[:upper:][:digit:]]", "Q", true},
      {"[[:space:]]", "\t", true},
      {"[[:alpha:]]", "\xC3\xA9", false},  // the classes are ASCII's, as in the C locale
      {"[[:punct:]]", "~", true},
      {"x?", "x\xED\xA0\x80", true},  // an unpaired surrogate in WTF-8 is one character
      {"a\xFE", "a\xFE", true},       // bytes that are not UTF-8 match themselves
      {"a\xFE", "a\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(ExcludePatterns, NamesPathsAnchorsAndFolders) {
  struct Case {
    const char* pattern;
    const char* folder;  // holding the entry, below the scanned folder
    const char* name;
    bool is_folder;
    bool excluded;
  };
  const Case cases[] = {
      {"*.o", "src", "main.o", false, true},
      {"*.o", "", "main.c", false, false},
      {"s*b", "xa", "yb", false, false},  // a name pattern never sees the path
      {"sub/x", "sub", "x", false, true},
      {"sub/x", "a/b/sub", "x", false, true},  // any tail of the path
      {"sub/x", "asub", "x", false, false},    // whole components
      {"sub/x", "sub/x", "y", false, false},   // the path as a whole, not a leading part
      {"*/x", "", "x", false, true},           // "/x" as du sees it in a scan of "."
      {"*/x", "d", "x", false, true},
      {"*/x", "d/e", "x", false, true},
      {"a*/x", "ab/c", "x", false, true},   // wildcards match "/" too, as in du and ncdu
      {"/build", "", "build", true, true},  // anchored at the scanned folder
      {"/build", "src", "build", true, false},
      {"/src/*.o", "src", "m.o", false, true},
      {"/src/*.o", "lib/src", "m.o", false, false},
      {"cache/", "", "cache", true, true},  // folders only
      {"cache/", "", "cache", false, false},
      {"d/cache/", "d", "cache", true, true},
      {"d/cache/", "d", "cache", false, false},
      {"[[:digit:]]*/x", "9", "x", false, true},
  };
  for (const Case& c : cases) {
    const ExcludePatterns patterns{{c.pattern}};
    EXPECT_EQ(patterns.excludes(c.name, c.is_folder, c.folder), c.excluded)
        << c.pattern << " / " << c.folder << " / " << c.name;
  }
  const ExcludePatterns none;
  EXPECT_FALSE(none.excludes("x", false));
  const ExcludePatterns names{{"*.o", ".git"}};
  EXPECT_FALSE(names.matches_paths());
  EXPECT_TRUE(names.excludes(".git", true));
  EXPECT_TRUE(ExcludePatterns({"x", "a/b"}).matches_paths());
}

TEST(ExcludePatterns, WhatCannotMatchIsAProblem) {
  const std::pair<const char*, const char*> refused[] = {
      {"[[:digit]]", nullptr},  // no class: a set of "[:digt" and a "]"
      {"[[:digits:]]", "unknown character class [:digits:]"},
      {"x[![:foo:]]", "unknown character class [:foo:]"},
      {"[[=a=]]", "[= =] is not supported"},
      {"[[.a.]]", "[. .] is not supported"},
      {"\\[[:foo:]]", nullptr},  // a literal "[", then a set of ":", "f", "o" and a "]"
      {"\\[[[:foo:]]", "unknown character class [:foo:]"},
      {"\\[[:foo:]", nullptr},  // the escaped "[" opens nothing, and the set is not closed
      {"[:foo:]", nullptr},     // a set of ":", "f", "o": no class outside brackets
      {"/", "no path below the scanned folder has an empty, \".\" or \"..\" component"},
      {"a//b", "no path below the scanned folder has an empty, \".\" or \"..\" component"},
      {"./x", "no path below the scanned folder has an empty, \".\" or \"..\" component"},
      {"a/../b", "no path below the scanned folder has an empty, \".\" or \"..\" component"},
      {"/a/b/", nullptr},
      {"..x/y", nullptr},
  };
  for (const auto& [pattern, problem] : refused) {
    const auto found = pattern_problem(pattern);
    if (problem == nullptr) {
      EXPECT_FALSE(found) << pattern << ": " << *found;
    } else {
      EXPECT_EQ(found.value_or("none"), problem) << pattern;
    }
  }
}

}  // namespace
}  // namespace zds
