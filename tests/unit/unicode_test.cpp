/*
 * Checks the conversions between UTF-8, UTF-16 and native strings on broken input, and how native
 * paths are joined. Strict conversions must report ill-formed text, while lossy ones must put
 * U+FFFD in its place and keep the rest. The path checks split by platform, because separators and
 * drive names mean different things on each.
 */
#include <gtest/gtest.h>

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace zds {
namespace {

TEST(Unicode, IllFormedUtf8BecomesOneReplacementPerBrokenCharacter) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  // A cut-off but possible start such as E2 82 gives one replacement. C0, ED A0 and F4 90 can
  // start no character, so each of their bytes gives its own: two, three and four. Literals are
  // split before "b" because a hex escape would take it as another digit.
  const Case cases[] = {
      {"plain", "plain", true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},              // truncated character
      {"\xE2\x82x", "\xEF\xBF\xBD" "x", false},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  }
}

TEST(Unicode, Utf16ConversionsReportOrReplaceUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"a\u00E4\U0001F600"), "a\xC3\xA4\xF0\x9F\x98\x80");
  const std::u16string lone_high = {u'a', 0xD800, u'b'};
  const std::u16string lone_low = {0xDC00};
  // One unpaired surrogate fails the whole string; no partial text comes back.
  EXPECT_EQ(utf16_to_utf8(lone_high), std::nullopt);
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8_lossy(lone_low), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA4\xF0\x9F\x98\x80"), u"a\u00E4\U0001F600");
  const std::uint8_t le[] = {'h', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8};  // h, U+1F600, lone high
  std::string out;
  // The length counts 16-bit units, not bytes: 4 covers all eight bytes, 3 stops before the lone
  // surrogate. Even when the result is false, the text is appended with its replacement.
  EXPECT_FALSE(append_utf16le_as_utf8(le, 4, out)) << "the lone high surrogate";
  EXPECT_EQ(out, "h\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_TRUE(append_utf16le_as_utf8(le, 3, out)) << "the pair is well formed";
  // WTF-8 keeps each unpaired surrogate as its own three bytes and pairs as one character.
  const std::u16string reversed_pair = {0xDE00, 0xD83D, u'x', 0xD83D, 0xDE00};
  EXPECT_EQ(utf16_to_wtf8(lone_high), "a\xED\xA0\x80" "b");
  EXPECT_EQ(utf16_to_wtf8(reversed_pair), "\xED\xB8\x80\xED\xA0\xBD" "x\xF0\x9F\x98\x80");
}

TEST(NativePath, JoinPutsOneSeparatorBetween) {
  const NativeString sep(1, static_cast<NativeChar>(PATH_SEPARATOR));
  EXPECT_EQ(join_path(to_native("a"), to_native("b")), to_native("a") + sep + to_native("b"));
  // A trailing slash already separates on either platform, so none is added.
  EXPECT_EQ(join_path(to_native("a/"), to_native("b")), to_native("a/b"));
#ifdef _WIN32
  EXPECT_EQ(join_path(L"C:", L"b"), L"C:\\b");  // a bare drive is its root
  EXPECT_EQ(join_path(L"C:\\", L"b"), L"C:\\b");
  EXPECT_EQ(join_path(L"\\\\server\\share", L"b"), L"\\\\server\\share\\b");
#else
  EXPECT_EQ(join_path("C:", "b"), "C:/b");
  // Here a backslash is an ordinary name character, so the separator is still needed.
  EXPECT_EQ(join_path("a\\", "b"), "a\\/b");
#endif
}

}  // namespace
}  // namespace zds
