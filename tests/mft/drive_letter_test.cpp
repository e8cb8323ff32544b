// Which paths name a drive root, whose MFT is read in place of a walk.
#include <gtest/gtest.h>

#include "platform/drive_letter.h"

namespace zds {
namespace {

TEST(DriveRootLetter, AcceptsOnlyABareDriveRoot) {
  struct Case {
    const char* path;
    std::optional<char> letter;
  };
  const Case cases[] = {
      {"C:", 'C'},
      {"c:", 'C'},
      {"C:\\", 'C'},
      {"c:/", 'C'},
      {"  C:\\ \t", 'C'},
      {"\xE3\x80\x80z:\xC2\xA0", 'Z'},  // ideographic space before, no-break space after
      {"\n\r\v\fD:\xE2\x80\xA8", 'D'},   // control white space and the line separator
      {"C:\\Windows", std::nullopt},
      {"C:\\\\", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\.\\C:", std::nullopt},
      {"CC:", std::nullopt},
      {"1:", std::nullopt},
      {".", std::nullopt},
      {"C", std::nullopt},
      {"", std::nullopt},
      {"C:\xE2\x80\x8B", std::nullopt},  // a zero-width space is not White_Space
      {"\xC3\x84:", std::nullopt},        // not an ASCII letter
      {"C:\xFF", std::nullopt},           // not valid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(drive_root_letter(c.path), c.letter);
  }
}

}  // namespace
}  // namespace zds
