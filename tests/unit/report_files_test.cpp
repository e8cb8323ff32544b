/*
 * Pins the exact text of the JSON and CSV reports built from small in-memory trees, snapshots and
 * duplicate reports. A tree needs finalize_totals before it is reported, and snapshots are sealed
 * before they are compared. The JSON tests fix the order of keys, the escapes and which keys may
 * be absent; the CSV tests fix quoting, the guard against spreadsheet formulas and the bytes shown
 * for hard links. Expected strings are whole reports where possible, so a changed space or key
 * order fails a test.
 */
#include <gtest/gtest.h>

#include "cli/report_files.h"
#include "model/folder_tree.h"
#include "model/totals.h"
#include "platform/native_path.h"

namespace zds {
namespace {

// Totals come to 15 bytes in 2 files, with 10 bytes in sub. The file "=cmd..." is added between
// sub and sub's own child, so id order differs from a walk that finishes each folder first.
EntryTree small_tree() {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER);
  const EntryId sub = tree.add_entry(0, "sub", 0, 0, FOLDER);
  tree.add_entry(0, "=cmd\t\"x\".txt", 5, 0, 0);
  tree.add_entry(sub, "b.bin", 10, 0, 0);
  finalize_totals(tree);
  return tree;
}

// Null stands for a search that was not made. The key folder_changes is left out when nothing
// changed, while changes stays as an empty list. Keys are in alphabetical order.
TEST(JsonReport, WithoutAnalysesChangesIsEmptyAndDuplicatesNull) {
  const EntryTree tree = small_tree();
  const SnapshotChanges none;
  EXPECT_EQ(build_json_report({"D:\\data", tree, 0, none, nullptr}),
            "{\n"
            "  \"bytes\": 15,\n"
            "  \"changes\": [],\n"
            "  \"duplicates\": null,\n"
            "  \"files\": 2,\n"
            "  \"root\": \"D:\\\\data\",\n"
            "  \"unreadable_folders\": 0,\n"
            "  \"version\": 1\n"
            "}");
}

TEST(JsonReport, ChangesAndDuplicateGroupsInFullWithEscapes) {
  const EntryTree tree = small_tree();
  Snapshot before;
  Snapshot after;
  before.files.add("a/b", {5, 1});
  before.files.add("gone\x01.log", {7, 1});
  after.files.add("a/b", {10, 1});
  before.files.seal();
  after.files.seal();
  // The removed file comes first although "a/b" sorts before it, so the list is not in path order.
  // The deltas are signed: 0 - 7 = -7 and 10 - 5 = 5.
  const SnapshotChanges changes = *compare_snapshots(before, after);
  DuplicateReport dups;
  dups.groups.push_back({{"D:\\data\\x", "D:\\data\\sub\\x"}, 10});
  dups.skipped = 3;
  dups.hardlinks_skipped = 1;
  // The root is written as it was given, with its leading space and trailing backslash, and not
  // taken from the tree's root name.
  EXPECT_EQ(build_json_report({" rel\\", tree, 2, changes, &dups}),
            "{\n"
            "  \"bytes\": 15,\n"
            "  \"changes\": [\n"
            "    {\n"
            "      \"after\": 0,\n"
            "      \"before\": 7,\n"
            "      \"delta\": -7,\n"
            "      \"kind\": \"removed\",\n"
            "      \"path\": \"gone\\u0001.log\"\n"
            "    },\n"
            "    {\n"
            "      \"after\": 10,\n"
            "      \"before\": 5,\n"
            "      \"delta\": 5,\n"
            "      \"kind\": \"modified\",\n"
            "      \"path\": \"a/b\"\n"
            "    }\n"
            "  ],\n"
            "  \"duplicates\": {\n"
            "    \"cancelled\": false,\n"
            "    \"groups\": [\n"
            "      {\n"
            "        \"paths\": [\n"
            "          \"D:\\\\data\\\\x\",\n"
            "          \"D:\\\\data\\\\sub\\\\x\"\n"
            "        ],\n"
            "        \"size\": 10\n"
            "      }\n"
            "    ],\n"
            "    \"hardlinks_skipped\": 1,\n"
            "    \"skipped\": 3\n"
            "  },\n"
            "  \"files\": 2,\n"
            "  \"folder_changes\": [\n"
            "    {\n"
            "      \"delta\": 5,\n"
            "      \"path\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"root\": \" rel\\\\\",\n"
            "  \"unreadable_folders\": 2,\n"
            "  \"version\": 1\n"
            "}");
  // A search that found nothing is still an object with an empty group list, unlike the null of a
  // search not made.
  DuplicateReport no_groups;
  const SnapshotChanges none;
  const std::string json = build_json_report({"r", tree, 0, none, &no_groups});
  EXPECT_NE(json.find("  \"duplicates\": {\n    \"cancelled\": false,\n    \"groups\": [],\n"), std::string::npos)
      << json;
}

// At the cut a folder has no "folders" key, which tells "not shown" apart from the empty list of a
// folder that has no subfolders.
TEST(JsonReport, FolderTreeNestedToTheDepthWithoutAListAtTheCut) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER);
  const EntryId a = tree.add_entry(0, "a", 0, 0, FOLDER);
  const EntryId b = tree.add_entry(0, "b\"", 0, 0, FOLDER);
  const EntryId inner = tree.add_entry(a, "inner", 0, 0, FOLDER);
  tree.add_entry(inner, "f", 7, 0, 0);
  tree.add_entry(b, "g", 3, 0, 0);
  // The inner call adds the folder "empty" and returns its id as the parent of the file "zero".
  // The folder holds a file but no bytes, and is still listed.
  tree.add_entry(tree.add_entry(b, "empty", 0, 0, FOLDER), "zero", 0, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  const SnapshotChanges none;
  // Cuts the report down to the folder_tree part, from its key up to "root", the next key in
  // order. The inputs hold a pointer to rows, so rows has to live until the report is built.
  const auto json = [&](std::uint64_t depth) {
    const auto rows = folder_tree(tree, index, depth);
    JsonReportInputs inputs{"typed", tree, 0, none, nullptr};
    inputs.folder_tree = {&rows, depth};
    const std::string report = build_json_report(inputs);
    const std::size_t begin = report.find("  \"folder_tree\"");
    return report.substr(begin, report.find("  \"root\"") - begin);
  };
  // Depth 0 is the root alone. It carries the name given in the inputs, "typed", and not the
  // tree's D:\data.
  EXPECT_EQ(json(0),
            "  \"folder_tree\": {\n"
            "    \"bytes\": 10,\n"
            "    \"name\": \"typed\"\n"
            "  },\n");
  // The root is level 0, a and b" are level 1, and inner and empty are level 2, where the cut
  // falls.
  EXPECT_EQ(json(2),
            "  \"folder_tree\": {\n"
            "    \"bytes\": 10,\n"
            "    \"folders\": [\n"
            "      {\n"
            "        \"bytes\": 7,\n"
            "        \"folders\": [\n"
            "          {\n"
            "            \"bytes\": 7,\n"
            "            \"name\": \"inner\"\n"
            "          }\n"
            "        ],\n"
            "        \"name\": \"a\"\n"
            "      },\n"
            "      {\n"
            "        \"bytes\": 3,\n"
            "        \"folders\": [\n"
            "          {\n"
            "            \"bytes\": 0,\n"
            "            \"name\": \"empty\"\n"
            "          }\n"
            "        ],\n"
            "        \"name\": \"b\\\"\"\n"
            "      }\n"
            "    ],\n"
            "    \"name\": \"typed\"\n"
            "  },\n");
  // Above the cut a folder without subfolders has an empty list.
  EXPECT_NE(json(3).find("\"folders\": [],\n            \"name\": \"inner\""), std::string::npos) << json(3);
}

// The file "=cmd..." needs no apostrophe, because its cell starts with the root's path and not
// with the equals sign. Its quotes are doubled, as CSV requires inside a quoted cell.
TEST(CsvReport, EveryEntryButTheRootInIdOrderQuotedAndProtected) {
  const EntryTree tree = small_tree();
  const std::string sep(1, PATH_SEPARATOR);
  // The three bytes in front are the UTF-8 byte order mark, by which a spreadsheet recognizes the
  // encoding. Lines end in CR LF.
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

  // Here the root's own name starts with a minus, so each path below it does too and gets an
  // apostrophe inside the quotes.
  EntryTree formula_root;
  formula_root.add_entry(NO_PARENT, "-r", 0, 0, FOLDER);
  formula_root.add_entry(0, "f", 1, 0, 0);
  finalize_totals(formula_root);
  EXPECT_EQ(build_csv_report(formula_root), "\xEF\xBB\xBFPath,Kind,Bytes\r\n\"'-r" + sep + "f\",file,1\r\n");
}

TEST(JsonReport, StaysUtf8ForRealNamesAndFlagsATotalThatStoppedAtTheTop) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  // This size plus the 1 byte of the next file would wrap to 0 in 64 bits. The total stays at the
  // maximum instead, and the flag marks it as a lower bound.
  tree.add_entry(0, "a", UINT64_MAX, 0, 0);
  tree.add_entry(0, "b", 1, 0, 0);
  finalize_totals(tree);
  Snapshot before;
  Snapshot after;
  before.files.add(snapshot_text("x\xFE"), {5, 1});
  after.files.add(snapshot_text("x\xFE"), {6, 1});
  before.files.seal();
  after.files.seal();
  const SnapshotChanges changes = *compare_snapshots(before, after);
  DuplicateReport dups;
  // A lone 0xFF and an encoded surrogate are both invalid UTF-8 and have to be replaced, or the
  // JSON would not be valid text.
  dups.groups.push_back({{"r/d\xFF", "r/e\xED\xA0\x80"}, 10});
  const std::string json = build_json_report({"r\xFF", tree, 0, changes, &dups});
  // Searching backwards from position 0 can match only at the start, so this checks the report's
  // prefix.
  EXPECT_EQ(json.rfind("{\n  \"bytes\": 18446744073709551615,\n  \"bytes_saturated\": true,\n  \"changes\"", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"path\": \"x\xEF\xBF\xBD\"\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"r/d\xEF\xBF\xBD\",\n"), std::string::npos) << json;
#ifdef _WIN32
  // An unpaired surrogate (its WTF-8 form) is one U+FFFD, as the report has always shown it.
  EXPECT_NE(json.find("\"r/e\xEF\xBF\xBD\"\n"), std::string::npos) << json;
#else
  // Each of the three bytes is invalid by itself here and becomes its own U+FFFD.
  EXPECT_NE(json.find("\"r/e\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n"), std::string::npos) << json;
#endif
  EXPECT_NE(json.find("\"root\": \"r\xEF\xBF\xBD\",\n"), std::string::npos) << json;
  // A total below the top has no flag at all.
  EXPECT_EQ(build_json_report({"D:\\data", small_tree(), 0, changes, nullptr}).find("saturated"), std::string::npos);
}

TEST(CsvReport, OnATerminalPathsAreTheRealNamesEscapedAsOnTheConsole) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  // The first part is an escape sequence that clears a terminal's screen, the second a zero-width
  // space that would be invisible. Printed raw, either would make the output misleading.
  tree.add_entry(0, "x\x1b[2J\xE2\x80\x8B", 1, 0, 0);
  const EntryId lossy = tree.add_entry(0, "y\xEF\xBF\xBD", 2, 0, 0);
#ifdef _WIN32
  tree.set_native_name(lossy, NativeString{L'y', static_cast<wchar_t>(0xDC00)});
  const std::string real = "y\\udc00";
#else
  // The tree shows U+FFFD for a byte that is not valid UTF-8, and the native name keeps the real
  // one. The terminal form is made from the native name, so the byte appears as \xe9.
  tree.set_native_name(lossy, "y\xE9");
  const std::string real = "y\\xe9";
#endif
  finalize_totals(tree);
  const std::string sep(1, PATH_SEPARATOR);
  EXPECT_EQ(build_csv_report(tree, true), "\xEF\xBB\xBFPath,Kind,Bytes\r\n\"r" + sep +
                                              "x\\x1b[2J\\u200b\",file,1\r\n\"r" + sep + real + "\",file,2\r\n");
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
  // Ids count up from the root's 0, so 2 is the file x in keep. This links zz to it as a further
  // name of the same file.
  tree.add_link(tree.add_entry(0, "zz", 1'000'000, 0, EXTRA_LINK), 2);
  tree.add_entry(0, "y", 300'000, 0, 0);
  finalize_totals(tree);
  const std::string sep(1, PATH_SEPARATOR);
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
  // The file rows give 1,000,000 + 0 + 300,000. Counting zz in full would make it 2,300,000.
  EXPECT_EQ(tree.size(0), 1'300'000u);
}

// The apostrophe goes in front of the white space, not directly before the formula character,
// because it has to be the cell's first character to take effect.
TEST(ProtectCsvCell, OnlyTheFourFormulaCharactersAfterWhiteSpaceAreProtected) {
  struct Case {
    const char* path;
    const char* cell;
  };
  // White space here is the Unicode property and not just ASCII. A formula character further
  // inside, as in C:\a=b, is harmless, and a cell that is empty or all white space has nothing to
  // protect.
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
