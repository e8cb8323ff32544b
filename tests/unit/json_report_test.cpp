/*
 * Compares the JSON report, as whole text or by fragments, with what its inputs should give. Each
 * test puts together a tree, the changes between two snapshots and, where needed, a duplicate
 * report or folder rows, then joins the writer's pieces into one string. Snapshots are filled,
 * then sealed, then compared; trees built here get their totals before the report is written. Keys
 * are expected in alphabetical order at each level, which some checks use to find their place in
 * the text.
 */
#include <gtest/gtest.h>

#include "join_pieces.h"
#include "model/folder_tree.h"
#include "model/totals.h"
#include "platform/native_path.h"
#include "report/json_report.h"
#include "report_fixture.h"

namespace zds {
namespace {

std::string build_json_report(const JsonReportInputs& inputs) {
  return join_pieces([&](const TextSink& sink) { return write_json_report(inputs, sink); });
}

TEST(JsonReport, WithoutAnalysesChangesIsEmptyAndDuplicatesNull) {
  const EntryTree tree = small_tree();
  const SnapshotChanges none;
  // A null duplicate report is written as null, while no changes give an empty list. The keys
  // folder_changes and folder_tree are left out altogether when there is nothing to put in them.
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
  // a/b is in both snapshots and grows from 5 to 10, so it is modified with delta 5. The other
  // file is only in the first, so it is removed with after 0 and delta -7.
  before.files.add("a/b", {5, 1});
  before.files.add("gone\x01.log", {7, 1});
  after.files.add("a/b", {10, 1});
  // Sealing comes after the last add and before the comparison.
  before.files.seal();
  after.files.seal();
  const SnapshotChanges changes = *compare_snapshots(before, after);
  DuplicateReport dups;
  dups.groups.push_back({{"D:\\data\\x", "D:\\data\\sub\\x"}, 10});
  dups.skipped = 3;
  dups.hardlinks_skipped = 1;
  dups.changed_since_scan = 2;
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
            "    \"changed_since_scan\": 2,\n"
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
  // A duplicate report that found nothing is still an object, with an empty group list, so a
  // reader can tell it from the null of a search that was not given.
  DuplicateReport no_groups;
  const SnapshotChanges none;
  const std::string json = build_json_report({"r", tree, 0, none, &no_groups});
  EXPECT_NE(json.find("  \"duplicates\": {\n    \"cancelled\": false,\n    \"changed_since_scan\": 0,\n    \"groups\": [],\n"), std::string::npos)
      << json;
}

TEST(JsonReport, FolderTreeNestedToTheDepthWithoutAListAtTheCut) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER);
  const EntryId a = tree.add_entry(0, "a", 0, 0, FOLDER);
  const EntryId b = tree.add_entry(0, "b\"", 0, 0, FOLDER);
  const EntryId inner = tree.add_entry(a, "inner", 0, 0, FOLDER);
  tree.add_entry(inner, "f", 7, 0, 0);
  tree.add_entry(b, "g", 3, 0, 0);
  // The inner call adds the folder empty and its id becomes the parent of zero, a file of 0 bytes.
  // The folder therefore totals 0 and must still be listed.
  tree.add_entry(tree.add_entry(b, "empty", 0, 0, FOLDER), "zero", 0, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  const SnapshotChanges none;
  // Returns just the folder_tree member. The slice ends at the root key because that is the next
  // one in this report, which has neither changes nor unreadable folders to list in between.
  const auto json = [&](std::uint64_t depth) {
    const auto rows = folder_tree(tree, index, depth);
    JsonReportInputs inputs{"typed", tree, 0, none, nullptr};
    // The inputs point to the local rows, so the report has to be built before the lambda returns.
    // The depth goes along because rows alone do not show the cut: depths 2 and 3 give the same
    // rows here, but only at 3 does inner get a list.
    inputs.folder_tree = {&rows, depth};
    const std::string report = build_json_report(inputs);
    const std::size_t begin = report.find("  \"folder_tree\"");
    return report.substr(begin, report.find("  \"root\"") - begin);
  };
  // The top name is the path given in the inputs, not the root entry's own name.
  EXPECT_EQ(json(0),
            "  \"folder_tree\": {\n"
            "    \"bytes\": 10,\n"
            "    \"name\": \"typed\"\n"
            "  },\n");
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

TEST(JsonReport, StaysUtf8ForRealNamesAndFlagsATotalThatStoppedAtTheTop) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  // With the 1 byte of b the sum would wrap to 0; it stays at UINT64_MAX instead, and
  // bytes_saturated marks it.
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
  dups.groups.push_back({{"r/d\xFF", "r/e\xED\xA0\x80"}, 10});
  const std::string json = build_json_report({"r\xFF", tree, 0, changes, &dups});
  // rfind from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(json.rfind("{\n  \"bytes\": 18446744073709551615,\n  \"bytes_saturated\": true,\n  \"changes\"", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"path\": \"x\xEF\xBF\xBD\"\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"r/d\xEF\xBF\xBD\",\n"), std::string::npos) << json;
#ifdef _WIN32
  // An unpaired surrogate (its WTF-8 form) is one U+FFFD, as the report has always shown it.
  EXPECT_NE(json.find("\"r/e\xEF\xBF\xBD\"\n"), std::string::npos) << json;
#else
  // Here the three bytes are not taken as one surrogate: each is invalid by itself and becomes its
  // own U+FFFD.
  EXPECT_NE(json.find("\"r/e\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n"), std::string::npos) << json;
#endif
  EXPECT_NE(json.find("\"root\": \"r\xEF\xBF\xBD\",\n"), std::string::npos) << json;
  // A total below the top has no flag at all.
  EXPECT_EQ(build_json_report({"D:\\data", small_tree(), 0, changes, nullptr}).find("saturated"), std::string::npos);
}

}  // namespace
}  // namespace zds
