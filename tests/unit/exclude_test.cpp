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
      {"?", "ä", true},                                        // one character, two bytes
      {"??", "ä", false},
      {"?", "\xFF", true},                                     // a stray byte is one character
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
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(GlobMatch, AnyPatternExcludes) {
  const ExcludePatterns none;
  EXPECT_FALSE(none.excludes("x"));
  const ExcludePatterns some{{"*.o", ".git"}};
  EXPECT_TRUE(some.excludes("main.o"));
  EXPECT_TRUE(some.excludes(".git"));
  EXPECT_FALSE(some.excludes("main.c"));
}

}  // namespace
}  // namespace zds
