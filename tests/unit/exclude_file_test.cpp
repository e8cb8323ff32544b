#include <gtest/gtest.h>

#include "cli/exclude_file.h"

namespace zds {
namespace {

TEST(PatternsOfLines, OneALineWithoutCommentsBlankLinesOrLineEnds) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
  };
  const Case cases[] = {
      {"", {}},
      {"*.o", {"*.o"}},  // no line feed after the last line
      {"*.o\n\n# build output\nnode_modules\n", {"*.o", "node_modules"}},
      {"a\r\n\r\n#c\r\nb\r\n", {"a", "b"}},  // written on Windows
      {"\xEF\xBB\xBF*.tmp\r\n", {"*.tmp"}},  // Notepad's byte-order mark
      // White space is part of a name, "#" counts only first, and only one final CR goes.
      {" #x\n a \na#b\n\\#y\nc\r\r\n\r", {" #x", " a ", "a#b", "\\#y", "c\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(patterns_of_lines(c.text), c.patterns) << c.text;
}

}  // namespace
}  // namespace zds
