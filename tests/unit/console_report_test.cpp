/*
 * Pins the text of the console report to the character: sizes with their units, the columns of a
 * row, and the headings, hints and lists of a whole report. The tests build small trees by hand,
 * let finalize_totals add up the folders, and then print. That order matters, because folders are
 * added with size 0 and rows take their sizes and shares from the totals. ReportFixture holds the
 * scan and index that several tests start from and change before printing.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/native_path.h"
#include "report/console_report.h"

namespace zds {
namespace {

TEST(FormatSize, Base1024WithOneDecimalRoundedAfterTheUnitIsChosen) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is chosen from the exact byte count and only then is the number rounded: 1,048,575 is
  // one byte short of a megabyte, so it stays in KB and 1023.999 rounds to 1024.0. PB is the
  // largest unit, hence 1024.0 PB for 2^60.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'610'612'736, "1.5 GB"},
      {11'325'880'118'887, "10.3 TB"},
      {1ull << 50, "1.0 PB"},
      {1ull << 60, "1024.0 PB"},
      {UINT64_MAX, "at least 16384.0 PB"},  // a total that stopped there rather than wrap
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// The size is right-aligned in 10 columns and the share in 5 before its percent sign; a folder
// then has "DIR " where a file has four blanks. Shares are of the root's total, here 3,865,470,571
// bytes, so the 1,610,612,736 bytes below Windows make 41.7%.
TEST(PrintRow, RightAlignsSizeAndShareAndMarksFolders) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "C:\\", 0, 0, FOLDER);
  const EntryId windows = tree.add_entry(0, "Windows", 0, 0, FOLDER);
  tree.add_entry(windows, "big", 1'610'612'736, 0, 0);
  const EntryId other = tree.add_entry(0, "other.bin", 2'254'857'830, 0, 0);
  const EntryId tiny = tree.add_entry(0, "tiny", 5, 0, 0);
  finalize_totals(tree);
  EXPECT_EQ(print_row(tree, windows, "Windows"), "    1.5 GB   41.7%  DIR Windows\n");
  EXPECT_EQ(print_row(tree, other, "other.bin"), "    2.1 GB   58.3%      other.bin\n");
  EXPECT_EQ(print_row(tree, tiny, "tiny"), "       5 B    0.0%      tiny\n");
  // The label comes from the argument and not from the tree, where entry 0 is named C:\.
  EXPECT_EQ(print_row(tree, 0, "all"), "    3.6 GB  100.0%  DIR all\n");
}

// With a total of 0 the share must print as 0.0% and not come from dividing by zero. A size text
// wider than its 10 columns is kept whole and moves the rest of the line to the right.
TEST(PrintRow, WideFieldsPushTheLineAndAnEmptyScanShowsZeroShare) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const EntryId empty = tree.add_entry(0, "e", 0, 0, 0);
  finalize_totals(tree);
  EXPECT_EQ(print_row(tree, empty, "e"), "       0 B    0.0%      e\n");

  EntryTree huge;
  huge.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const EntryId big = huge.add_entry(0, "big", UINT64_MAX, 0, 0);
  finalize_totals(huge);
  EXPECT_EQ(print_row(huge, big, "big"), "at least 16384.0 PB  100.0%      big\n");
}

struct ReportFixture {
  ScanResult scan;
  ChildIndex index;

  ReportFixture() {
    EntryTree& t = scan.tree;
    // The names take 7 + 6 + 9 + 6 + 5 = 33 bytes. A changed name or an added entry needs new
    // numbers here and in the expected Memory line.
    t.reserve(5, 33);  // room for exactly what follows, so that the Memory line is known
    t.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER);     // 0
    const EntryId photos = t.add_entry(0, "photos", 0, 0, FOLDER);
    t.add_entry(0, "notes.txt", 2048, 0, 0);
    const EntryId locked = t.add_entry(0, "locked", 0, 0, FOLDER);
    t.add_entry(photos, "a.jpg", 6144, 0, 0);
    t.mark_unreadable(locked);
    scan.scan_time_ns = 1'234'567'890;
    // Must follow the last change to the tree: a test that replaces the tree has to compute the
    // index again.
    index = finalize_totals(t);
  }

  std::string report(std::uint64_t top, std::uint64_t sum_sort_ns = 4'000'000) {
    // The path is fixed, so the headings say D:\data even when a test puts in a tree with another
    // root.
    return print_report({"D:\\data", scan, sum_sort_ns, index, top});
  }
};

TEST(PrintReport, WholeReportOfAWalkWithAnUnreadableFolderAndTheHint) {
  ReportFixture f;
  // Each flag brings its own hint: this one the line below Method, the next one the words after
  // the unreadable folder.
  f.scan.mft_access_denied = true;
  f.scan.unreadable_for_rights = true;
  const std::string sep(1, PATH_SEPARATOR);
#ifdef _WIN32
  const std::string who = "administrator";
#else
  const std::string who = "root";
#endif
  // Memory: five entries of 23 bytes (parent 4, length 8, modified 4, flags 1, name offset 4,
  // name length 2) and the 33 bytes of the names; 148 bytes, 29.6 an entry.
  const std::string expected =
      "Path:        D:\\data\n"
      "Total size:  8.0 KB\n"
      "Files:       2\n"
      "Folders:     3\n"
      "Unreadable:  1 folder (try running as " + who + ")\n"
      "Scan time:   1.235 s\n"
      "Method:      directory walk\n"
      "             (run as " + who + " to read the MFT directly; much faster)\n"
      "Sum + sort:  0.004 s\n"
      "Memory:      148 B (30 bytes per entry)\n"
      "\n"
      "Largest items in D:\\data:\n"
      "    6.0 KB   75.0%  DIR photos\n"
      "    2.0 KB   25.0%      notes.txt\n"
      "       0 B    0.0%  DIR locked\n"
      "\n"
      "Largest folders anywhere (skipping folders where one subfolder holds 90%+):\n"
      "    6.0 KB   75.0%  DIR D:\\data" + sep + "photos\n"
      "       0 B    0.0%  DIR D:\\data" + sep + "locked\n"
      "\n"
      "Largest files:\n"
      "    6.0 KB   75.0%      D:\\data" + sep + "photos" + sep + "a.jpg\n"
      "    2.0 KB   25.0%      D:\\data" + sep + "notes.txt\n"
      "\n"
      "Unreadable folders:\n"
      "D:\\data" + sep + "locked\n";
  // The root is missing from the expected folder list although photos holds just 75% of it, so it
  // is not the 90% rule that leaves it out.
  EXPECT_EQ(f.report(20), expected);
}

// An I/O error, or a refusal that rights would not lift: the folder is counted, with no hint.
TEST(PrintReport, UnreadableFoldersGetTheHintOnlyWhereRightsWouldHelp) {
  ReportFixture f;
  const std::string report = f.report(1);
  // The line breaks on both sides make sure that nothing follows the count.
  EXPECT_NE(report.find("\nUnreadable:  1 folder\nScan time:"), std::string::npos) << report;
  EXPECT_EQ(report.find("running as"), std::string::npos) << report;
}

// The shares of the items of a folder add up to its total: an extra name of a hard-linked file
// holds nothing of its own, and the file's bytes show once, under its first name.
TEST(PrintReport, ExtraNamesOfAHardLinkedFileHaveNoShareOfTheirOwn) {
  ScanResult scan;
  EntryTree& t = scan.tree;
  t.add_entry(NO_PARENT, "r", 0, 0, FOLDER);                      // 0
  const EntryId keep = t.add_entry(0, "keep", 0, 0, FOLDER);      // 1
  t.add_entry(0, "small", 300'000, 0, 0);                         // 2
  // The link refers to entry 4 before that entry exists, so the number depends on "big" being
  // added next. Although "zz" has the lower id, the EXTRA_LINK flag makes it the name without
  // bytes.
  t.add_link(t.add_entry(0, "zz", 1'000'000, 0, EXTRA_LINK), 4);  // 3
  t.add_entry(keep, "big", 1'000'000, 0, 0);                      // 4
  const ChildIndex index = finalize_totals(t);
  const std::string report = print_report({"r", scan, 0, index, 3});
  const std::string sep(1, PATH_SEPARATOR);
  // The total is 1,300,000 bytes and not 2,300,000, so keep has 1,000,000 / 1,300,000 = 76.9% and
  // the three shares add up to 100%.
  EXPECT_NE(report.find("\nLargest items in r:\n"
                        "  976.6 KB   76.9%  DIR keep\n"
                        "  293.0 KB   23.1%      small\n"
                        "       0 B    0.0%      zz\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\nLargest files:\n"
                        "  976.6 KB   76.9%      r" +
                        sep + "keep" + sep +
                        "big\n"
                        "  293.0 KB   23.1%      r" +
                        sep +
                        "small\n"
                        "       0 B    0.0%      r" +
                        sep + "zz\n"),
            std::string::npos)
      << report;
}

TEST(PrintReport, TopZeroKeepsTheHeadingsAndMftHasNoHintNorUnreadableLine) {
  ReportFixture f;
  EntryTree clean;
  clean.add_entry(NO_PARENT, "X:\\", 0, 0, FOLDER);
  clean.add_entry(0, "f", 1, 0, 0);
  f.scan.tree = std::move(clean);
  f.scan.method = ScanMethod::Mft;
  // The fixture's index was computed for the tree just replaced.
  f.index = finalize_totals(f.scan.tree);
  const std::string report = f.report(0, 0);
  // Matching the two lines as one string shows that no hint stands between them.
  EXPECT_NE(report.find("Method:      MFT\nSum + sort:  0.000 s\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Unreadable:"), std::string::npos);
  EXPECT_EQ(report.find("administrator"), std::string::npos);
  const std::string tail =
      "\nLargest items in D:\\data:\n"
      "\nLargest folders anywhere (skipping folders where one subfolder holds 90%+):\n"
      "\nLargest files:\n";
  // Stops here if the report is shorter than the tail; the unsigned subtraction below would wrap
  // and substr would throw.
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zds
