#include <gtest/gtest.h>

#include <string>

#include "platform/native_path.h"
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
  // Windows names are alike in either case.
  const Case folded[] = {
      {"Cache", "cACHE", true}, {"[a-c]x", "BX", true}, {"[[:lower:]]", "Q", true},
      {"[!a]", "A", false},     {"ä", "Ä", false},  // ASCII letters only
  };
  for (const Case& c : folded) EXPECT_EQ(glob_match(c.pattern, c.name, true), c.matches) << c.pattern << " / " << c.name;
}

TEST(ExcludePatterns, PathsAsDuSpellsThemAndEveryTail) {
  struct Case {
    const char* pattern;
    const char* folder;  // holding the entry, as patterns see it: the scanned folder as typed first
    const char* name;
    bool is_folder;
    bool excluded;
  };
  const Case cases[] = {
      {"*.o", "X/src", "main.o", false, true},
      {"*.o", "X", "main.c", false, false},
      {"a*b", "X/a/x", "b", false, true},  // wildcards match "/" too, in patterns without one
      {"a*b", "X/a", "x", true, false},
      {"?/b", "X", "b", false, true},      // "X/b"
      {"sub/x", "X/sub", "x", false, true},
      {"sub/x", "X/a/b/sub", "x", false, true},  // any tail of the path
      {"sub/x", "X/asub", "x", false, false},    // whole components
      {"sub/x", "X/sub/x", "y", false, false},   // the path as a whole, not a leading part
      {"*/x", "X", "x", false, true},
      {"*/x", "X/d/e", "x", false, true},
      {"X/*", "X", "a", false, true},  // the scanned folder's name is part of the path
      {"X/*", "X/a/b", "c", false, true},
      {"X/*", "Y", "a", false, false},
      {"/srv/x", "/srv", "x", false, true},  // anchored: the whole path only
      {"/srv/x", "/data/srv", "x", false, false},
      {"srv/x", "/srv", "x", false, true},
      {"/x", "X", "x", false, false},
      {"./X/a", "./X", "a", true, true},
      {"/", "/", "x", false, false},
      {"/x", "/", "x", false, true},  // the root joins its names without another "/"
      {"cache/", "X", "cache", true, true},  // folders only
      {"cache/", "X", "cache", false, false},
      {"d/cache/", "X/d", "cache", true, true},
      {"d/cache/", "X/d", "cache", false, false},
      {"[[:digit:]]*/x", "X/9", "x", false, true},
      {"x\\*", "X", "x*", false, true},  // an escaped star is no wildcard (on Windows: "x/*")
      {"x\\*", "X/x/a", "b", false, IS_WINDOWS},
  };
  for (const Case& c : cases) {
    const ExcludePatterns patterns{{c.pattern}};
    EXPECT_EQ(patterns.excludes(c.name, c.is_folder, c.folder), c.excluded)
        << c.pattern << " / " << c.folder << " / " << c.name;
  }
  const ExcludePatterns none;
  EXPECT_FALSE(none.excludes("x", false));
  const ExcludePatterns names{{"node_modules", ".git"}};
  EXPECT_FALSE(names.matches_paths());
  EXPECT_EQ(ExcludePatterns({"x\\*"}).matches_paths(), IS_WINDOWS);
  EXPECT_FALSE(ExcludePatterns({"*.o", "**x", "*"}).matches_paths());  // a name's end tells
  EXPECT_TRUE(ExcludePatterns({"*a*b"}).matches_paths());
  EXPECT_TRUE(names.excludes(".git", true));
  EXPECT_TRUE(ExcludePatterns({"x", "a*"}).matches_paths());
}

TEST(ExcludePatterns, TheScannedFolderIsSpelledAsDuSpellsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"X", "X"}, {"X/", "X"}, {"X//", "X"}, {"./X", "./X"}, {"/", "/"}, {"//", "/"}, {"/srv/", "/srv"},
  };
  for (const auto& [typed, seen] : cases) EXPECT_EQ(pattern_path_of_top(typed), seen) << typed;
  if (IS_WINDOWS) {
    // Either separator, either case.
    EXPECT_TRUE(ExcludePatterns({"Logs\\old"}).excludes("OLD", true, "C:/data/logs"));
    EXPECT_TRUE(ExcludePatterns({"c:\\DATA\\*"}).excludes("x", false, pattern_path_of_top("C:\\data\\")));
    EXPECT_EQ(pattern_path_of_top("C:\\data\\"), "C:/data");
    EXPECT_EQ(pattern_path_of_top("C:\\"), "C:/");
    EXPECT_EQ(pattern_path_of_top("q:/a"), "q:/a");
  }
}

TEST(ExcludePatterns, WhatCannotMatchIsAProblem) {
  const std::pair<const char*, const char*> refused[] = {
      {"[[:digit]]", nullptr},  // no class: a set of "[:digt" and a "]"
      {"[[:digits:]]", "unknown character class [:digits:]"},
      {"x[![:foo:]]", "unknown character class [:foo:]"},
      {"[[=a=]]", "[= =] is not supported"},
      {"[[.a.]]", "[. .] is not supported"},
      // Escapes, which Windows has not: there "\\" separates folders.
      {"\\[[:foo:]]", IS_WINDOWS ? "unknown character class [:foo:]" : nullptr},  // a literal "[", a set
      {"\\[[[:foo:]]", "unknown character class [:foo:]"},
      {"\\[[:foo:]", nullptr},  // the escaped "[" opens nothing, and the set is not closed
      {"[:foo:]", nullptr},     // a set of ":", "f", "o": no class outside brackets
      {"/", nullptr},  // paths as typed may hold any of these, as du takes them
      {"./x", nullptr},
      {"a/../b", nullptr},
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
