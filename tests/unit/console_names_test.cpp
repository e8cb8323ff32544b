/*
 * Checks how file names reach the screen: control characters, invisible characters and bytes that
 * are not valid UTF-8 come out as visible escapes, in a backslash or a bracketed form. The first
 * tests pass single strings to escape_in_form, which takes the form as an argument, so both forms
 * are tested on any system. The later ones build a small scan, two snapshots and a duplicate
 * report, and look for the escaped names in the printed blocks, where IS_WINDOWS decides which
 * form to expect.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/native_path.h"
#include "report/console_names.h"
#include "report/console_report.h"

namespace zds {
namespace {

TEST(EscapeForTerminal, ControlsAndBytesThatAreNotUtf8BecomeEscapes) {
  // The name with a NUL inside is built with its length, 5, because a std::string made from the
  // bare literal would end at the NUL and lose the z.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ä €", "plain ä €"},
      {"x\x1b[2J\x1b]0;pwned\ay", "x\\x1b[2J\\x1b]0;pwned\\ay"},
      {"two\nlines\r\t", "two\\nlines\\r\\t"},
      {std::string("nul\0z", 5), "nul\\x00z"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x85\xC2\x9B", "c1\\u0085\\u009b"},
      {"evil\xE2\x80\xAEtxt.exe", "evil\\u202etxt.exe"},
      {"\xE2\x81\xA6iso\xE2\x81\xA9 \xD8\x9C", "\\u2066iso\\u2069 \\u061c"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"\xC0\xAF", "\\xc0\\xaf"},           // an overlong "/" is two bytes, not a character
      {"half\xED\xA0\x80", "half\\ud800"},  // an unpaired surrogate in WTF-8 (Windows names)
      {"zero\xE2\x80\x8Bwidth\xC2\xAD\xEF\xBB\xBF", "zero\\u200bwidth\\u00ad\\ufeff"},  // invisible: format characters
      {"tag\xF3\xA0\x80\x81", "tag\\U000e0001"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
      {"back\\slash\\x1b", "back\\\\slash\\\\x1b"},  // else it would print as the escape it spells
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_in_form(raw, EscapeForm::Backslash), shown) << raw;
  // Each system's console gets its own form.
  EXPECT_EQ(escape_for_terminal("a\x1b"), IS_WINDOWS ? "a<U+001B>" : "a\\x1b");
}

// The escape of one sample as this system's console writes it, given in both forms.
std::string shown(const char* backslash, const char* bracketed) { return IS_WINDOWS ? bracketed : backslash; }

TEST(EscapeForTerminal, InvisibleCharactersAndBothFormsOfEscape) {
  // {raw, backslash form, bracketed form}: separators, fillers, variation selectors and the
  // rest of the default-ignorable characters show as nothing or as a blank; a plain space stays.
  const std::string cases[][3] = {
      {"lsep\u2028x", "lsep\\u2028x", "lsep<U+2028>x"},
      {"psep\u2029x", "psep\\u2029x", "psep<U+2029>x"},
      {"fill\u3164\u115f\uffa0", "fill\\u3164\\u115f\\uffa0", "fill<U+3164><U+115F><U+FFA0>"},
      {"nb\u00a0 \u3000sp", "nb\\u00a0 \\u3000sp", "nb<U+00A0> <U+3000>sp"},
      {"vs\ufe0f\u034f", "vs\\ufe0f\\u034f", "vs<U+FE0F><U+034F>"},
      {"tag\U000e0101", "tag\\U000e0101", "tag<U+E0101>"},
      {"ctl\x1b\n", "ctl\\x1b\\n", "ctl<U+001B><U+000A>"},
      {"bad\xff", "bad\\xff", "bad<0xFF>"},
      {"half\xED\xA0\x80", "half\\ud800", "half<U+D800>"},
      {"C:\\zw\\u200bsp", "C:\\\\zw\\\\u200bsp", "C:\\zw\\u200bsp"},
      {"C:\\zw\u200bsp", "C:\\\\zw\\u200bsp", "C:\\zw<U+200B>sp"},
      {"plain \u00e4 \u20ac <a>", "plain \u00e4 \u20ac <a>", "plain \u00e4 \u20ac <a>"},
  };
  for (const auto& [raw, backslash, bracketed] : cases) {
    EXPECT_EQ(escape_in_form(raw, EscapeForm::Backslash), backslash) << raw;
    EXPECT_EQ(escape_in_form(raw, EscapeForm::Bracketed), bracketed) << raw;
  }
}

TEST(EscapeForTerminal, ReportOnATerminalShowsRealNamesEscapedAndPlainOutputUnchanged) {
  ScanResult scan;
  EntryTree& t = scan.tree;
  t.add_entry(NO_PARENT, "top", 0, 0, FOLDER);
  const EntryId folder = t.add_entry(0, "new\nline", 0, 0, FOLDER);
  // The tree's name has U+FFFD in the place of something UTF-8 cannot express. The real name is
  // set separately below, and the report has to print that one.
  const EntryId lossy = t.add_entry(folder, "x\xEF\xBF\xBDy", 10, 0, 0);
#ifdef _WIN32
  t.set_native_name(lossy, NativeString{L'x', static_cast<wchar_t>(0xD800), L'y'});
  const std::string real = "x<U+D800>y";
#else
  t.set_native_name(lossy, "x\xFFy");
  const std::string real = "x\\xffy";
#endif
  const ChildIndex index = finalize_totals(t);
  const std::string sep(1, PATH_SEPARATOR);

  // The Path line shows the path given here, with its ESC, while the item paths start from the
  // root's name in the tree, a plain "top". The last value asks for terminal output.
  const std::string report = print_report({"top\x1b", scan, 0, index, 20, true});
  const std::string line_feed = shown("\\n", "<U+000A>");
  EXPECT_NE(report.find("Path:        top" + shown("\\x1b", "<U+001B>") + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("DIR new" + line_feed + "line\n"), std::string::npos) << report;
  EXPECT_NE(report.find("      top" + sep + "new" + line_feed + "line" + sep + real + "\n"), std::string::npos)
      << report;

  // Files and pipes get the real names, which a script can open.
  const std::string plain = print_report({"top\x1b", scan, 0, index, 20, false});
  EXPECT_NE(plain.find("Path:        top\x1b\n"), std::string::npos);
#ifdef _WIN32
  // The lone surrogate 0xD800 in the three-byte pattern of UTF-8: ED A0 80.
  const std::string bytes = "x\xED\xA0\x80y";  // WTF-8
#else
  const std::string bytes = "x\xFFy";
#endif
  EXPECT_NE(plain.find("top" + sep + "new\nline" + sep + bytes + "\n"), std::string::npos) << plain;
}

TEST(EscapeForTerminal, ConsoleBlocksEscapeTheRowsTheyShowAndKeepTheirCounts) {
  Snapshot before;
  Snapshot after;
  before.files.add("b\n", {3, 1});
  after.files.add("a\x1b", {5, 1});
  before.files.seal();
  after.files.seal();
  const SnapshotChanges changes = *compare_snapshots(before, after);
  const std::string escape = shown("\\x1b", "<U+001B>");
  // Growth of 5 bytes outranks the loss of 3, so a limit of one row drops b, yet the heading must
  // still count both changes.
  EXPECT_EQ(print_changes(changes, 1, escape_for_terminal), "Snapshot changes: 2\n+5 bytes added a" + escape + "\n");
  EXPECT_EQ(print_changes(changes, 2, escape_for_terminal),
            "Snapshot changes: 2\n+5 bytes added a" + escape + "\n-3 bytes removed b" + shown("\\n", "<U+000A>") +
                "\n");

  DuplicateReport report;
  report.groups = {{{"p\x1b", "q"}, 4}, {{"r", "s"}, 2}};
  // Three different counts, so that one copied into another's place would fail the checks below.
  report.skipped = 3;
  report.changed_since_scan = 1;
  report.hardlinks_skipped = 5;
  // The limit of 1 concerns the rows to be shown. The second group must stay in the result,
  // because print_duplicates gets this copy and its heading has to say 2.
  const DuplicateReport dup = terminal_duplicates(report, 1);
  ASSERT_EQ(dup.groups.size(), 2u);
  // Only the paths change for a terminal; every count stays what it was.
  EXPECT_EQ(dup.skipped, 3u);
  EXPECT_EQ(dup.changed_since_scan, 1u);
  EXPECT_EQ(dup.hardlinks_skipped, 5u);
  EXPECT_EQ(dup.groups[0].paths[0], "p" + escape);
  const std::string block = print_duplicates(dup, 1);
  // A search backwards from position 0 can match at the very start only, so this tests how the
  // block begins.
  EXPECT_EQ(block.rfind("Duplicate groups: 2 ", 0), 0u) << block;
  EXPECT_NE(block.find("\n  p" + escape + "\n  q\n"), std::string::npos) << block;
}

}  // namespace
}  // namespace zds
