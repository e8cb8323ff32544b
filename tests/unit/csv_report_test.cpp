/*
 * Checks the CSV export: a byte order mark, a header and one row for each entry below the root,
 * with CRLF line ends. Small trees are totalled with finalize_totals, written through a sink and
 * joined into one string, which is compared whole. The last test takes protect_csv_cell alone,
 * which keeps a spreadsheet from reading a path as a formula.
 */
#include <gtest/gtest.h>

#include "join_pieces.h"
#include "model/totals.h"
#include "platform/native_path.h"
#include "report/csv_report.h"
#include "report_fixture.h"

namespace zds {
namespace {

// The writer hands its text to a sink; join_pieces supplies one and returns the collected text, so
// the tests do not depend on where pieces are split.
std::string build_csv_report(const EntryTree& tree, bool for_terminal = false) {
  return join_pieces([&](const TextSink& sink) { return write_csv_report(tree, sink, for_terminal); });
}

// Rows follow the ids, so b.bin comes after its folder's sibling and not directly below sub.
// Quotes inside a path are doubled. The name =cmd gets no apostrophe, because the cell starts with
// D:\data.
TEST(CsvReport, EveryEntryButTheRootInIdOrderQuotedAndProtected) {
  const EntryTree tree = small_tree();
  const std::string sep(1, PATH_SEPARATOR);
  EXPECT_EQ(build_csv_report(tree),
            "\xEF\xBB\xBF"
            "Path,Kind,Bytes\r\n"
            "\"D:\\data" + sep + "sub\",directory,10\r\n"
            "\"D:\\data" + sep + "=cmd\t\"\"x\"\".txt\",file,5\r\n"
            "\"D:\\data" + sep + "sub" + sep + "b.bin\",file,10\r\n");

  EntryTree root_only;
  root_only.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  finalize_totals(root_only);
  EXPECT_EQ(build_csv_report(root_only), "\xEF\xBB\xBFPath,Kind,Bytes\r\n");

  // The whole path is one cell, so a root named -r puts a formula character in front of every path
  // below it.
  EntryTree formula_root;
  formula_root.add_entry(NO_PARENT, "-r", 0, 0, FOLDER);
  formula_root.add_entry(0, "f", 1, 0, 0);
  finalize_totals(formula_root);
  EXPECT_EQ(build_csv_report(formula_root), "\xEF\xBB\xBFPath,Kind,Bytes\r\n\"'-r" + sep + "f\",file,1\r\n");
}

TEST(CsvReport, OnATerminalPathsAreTheRealNamesEscapedAsOnTheConsole) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  tree.add_entry(0, "x\x1b[2J\xE2\x80\x8B", 1, 0, 0);
  const EntryId lossy = tree.add_entry(0, "y\xEF\xBF\xBD", 2, 0, 0);
#ifdef _WIN32
  tree.set_native_name(lossy, NativeString{L'y', static_cast<wchar_t>(0xDC00)});
  const std::string real = "y<U+DC00>";
  const std::string escaped = "x<U+001B>[2J<U+200B>";
#else
  // The single byte E9 is not valid UTF-8, so the terminal shows it as a byte escape.
  tree.set_native_name(lossy, "y\xE9");
  const std::string real = "y\\xe9";
  const std::string escaped = "x\\x1b[2J\\u200b";
#endif
  finalize_totals(tree);
  const std::string sep(1, PATH_SEPARATOR);
  EXPECT_EQ(build_csv_report(tree, true), "\xEF\xBB\xBFPath,Kind,Bytes\r\n\"r" + sep + escaped +
                                              "\",file,1\r\n\"r" + sep + real + "\",file,2\r\n");
  // Elsewhere the text stays what it was: the names as the tree shows them, valid UTF-8.
  EXPECT_EQ(build_csv_report(tree), "\xEF\xBB\xBFPath,Kind,Bytes\r\n\"r" + sep +
                                        "x\x1b[2J\xE2\x80\x8B\",file,1\r\n\"r" + sep + "y\xEF\xBF\xBD\",file,2\r\n");
}

// The file rows add up to the total: an extra name of a hard-linked file holds no bytes of its
// own. A spreadsheet's sum of the file rows is then what the scanned folder holds.
TEST(CsvReport, ExtraNamesOfAHardLinkedFileHoldNoBytes) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const EntryId keep = tree.add_entry(0, "keep", 0, 0, FOLDER);
  tree.add_entry(keep, "x", 1'000'000, 0, 0);
  // Entry 2 is "x", the name that keeps the bytes; "zz" is given the same size but must end up
  // with 0.
  tree.add_link(tree.add_entry(0, "zz", 1'000'000, 0, EXTRA_LINK), 2);
  tree.add_entry(0, "y", 300'000, 0, 0);
  finalize_totals(tree);
  const std::string sep(1, PATH_SEPARATOR);
  // The file rows sum to 1,000,000 + 0 + 300,000. The directory row repeats the bytes of the file
  // inside it, so it has to stay out of such a sum.
  EXPECT_EQ(build_csv_report(tree),
            "\xEF\xBB\xBF"
            "Path,Kind,Bytes\r\n"
            "\"r" +
                sep +
                "keep\",directory,1000000\r\n"
                "\"r" +
                sep + "keep" + sep +
                "x\",file,1000000\r\n"
                "\"r" +
                sep +
                "zz\",file,0\r\n"
                "\"r" +
                sep + "y\",file,300000\r\n");
  EXPECT_EQ(tree.measured_size(0), 1'300'000u);
}

TEST(ProtectCsvCell, OnlyTheFourFormulaCharactersAfterWhiteSpaceAreProtected) {
  struct Case {
    const char* path;
    const char* cell;
  };
  // Leading white space is skipped to find the deciding character, but the apostrophe goes in
  // front of that white space. A formula character further in, as in C:\a=b, changes nothing, nor
  // does a cell that is empty or all blanks.
  const Case cases[] = {
      {"=1+1", "'=1+1"},
      {"+x", "'+x"},
      {"-x", "'-x"},
      {"@x", "'@x"},
      {" -x", "' -x"},
      {"\t\r\n=x", "'\t\r\n=x"},
      {"\xC2\xA0=x", "'\xC2\xA0=x"},          // no-break space
      {"\xE3\x80\x80@x", "'\xE3\x80\x80@x"},  // ideographic space
      {"\xEF\xBC\x9D" "x", "\xEF\xBC\x9D" "x"},  // full-width equals sign: left alone
      {"\xEF\xBC\x8Bx", "\xEF\xBC\x8Bx"},      // full-width plus sign
      {"C:\\a=b", "C:\\a=b"},
      {"", ""},
      {"   ", "   "},
      {"\xE2\x80\x8B=x", "\xE2\x80\x8B=x"},  // zero-width space is not White_Space
  };
  for (const Case& c : cases) EXPECT_EQ(protect_csv_cell(c.path), c.cell) << c.path;
}

}  // namespace
}  // namespace zds
