/*
 * Checks that root_form turns different spellings of a folder's path into one text, under POSIX or
 * Windows rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/scan_result.h"

namespace zds {
namespace {

TEST(RootForm, OneFormForEverySpellingOfAFolder) {
  struct Case {
    std::string canonical;
    bool windows;
    std::string form;
  };
  // A backslash is an ordinary name character on POSIX, so "/a\" keeps it. On Windows q:/a/
  // becomes Q:\a, but a bare drive gains its backslash.
  for (const Case& c : {Case{"/data", false, "/data"}, Case{"/data/", false, "/data"}, Case{"/", false, "/"},
                        Case{"//", false, "/"}, Case{"/a\\", false, "/a\\"}, Case{"/d\xff", false, "/d\xff"},
                        Case{"\\\\?\\Q:\\", true, "Q:\\"}, Case{"Q:", true, "Q:\\"}, Case{"q:/", true, "Q:\\"},
                        Case{"q:/a/", true, "Q:\\a"}, Case{"\\\\?\\C:\\Data\\", true, "C:\\Data"},
                        Case{"\\\\?\\UNC\\srv\\share\\x", true, "\\\\srv\\share\\x"}}) {
    SCOPED_TRACE(c.canonical);
    EXPECT_EQ(root_form(c.canonical, c.windows), c.form);
  }
}

}  // namespace
}  // namespace zds
