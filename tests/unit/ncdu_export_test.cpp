/*
 * Checks the JSON text of write_ncdu_export byte for byte against expected text spelled out here.
 * Each test fills an EntryTree, lets finalize_totals derive the ChildIndex once the tree is
 * complete, and hands both to the writer. Two tests compare the joined text through export_of; the
 * deep one calls the writer directly to watch the separate pieces and to refuse one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "join_pieces.h"
#include "platform/text_sink.h"
#include "report/ncdu_export.h"
#include "report/version.h"

namespace zds {
namespace {

std::string build_ncdu_export(const NcduExportInputs& inputs) {
  return join_pieces([&](const TextSink& sink) { return write_ncdu_export(inputs, sink); });
}

// Opens the outermost array, so every expected body ends with one more bracket than its folders
// need. The timestamp must equal the one each test passes in.
const std::string HEADER = "[1,2,{\"progname\":\"zandor-disk-scan\",\"progver\":\"" + std::string(PROGRAM_VERSION) +
                           "\",\"timestamp\":1700000000},\n";

std::string export_of(EntryTree& tree, std::string_view scan_path) {
  const ChildIndex index = finalize_totals(tree);
  return build_ncdu_export({scan_path, tree, index, 1'700'000'000});
}

TEST(NcduExport, TreesGiveExactText) {
  struct Case {
    const char* what;
    const char* scan_path;
    std::function<void(EntryTree&)> fill;
    std::string body;  // after the header
  };
  const Case cases[] = {
      {"a lone root keeps the path as typed, escaped", "D:\\data",
       [](EntryTree& t) { t.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER); },
       "[{\"name\":\"D:\\\\data\",\"asize\":0,\"dsize\":0}]]\n"},
      {"folders nest, largest first; an unreadable one says so; names are escaped", "/scan",
       [](EntryTree& t) {
         // The root's stored name does not reach the output; the scan path stands in its place.
         t.add_entry(NO_PARENT, "ignored", 0, 0, FOLDER);
         // Ids count up from 0 in order of adding, so parent 0 is the root. Added first, this
         // folder comes out last: the order goes by totals, 10 for "locked", 5 for the file, 0
         // here.
         t.add_entry(0, "empty", 0, 0, FOLDER);
         t.add_entry(0, "q\"\t\x01\x7F\\ \xC3\xA9.txt", 5, 0, 0);  // DEL too, which ncdu's importer wants escaped
         const EntryId locked = t.add_entry(0, "locked", 0, 0, FOLDER);
         t.mark_unreadable(locked);
         // An unreadable folder still lists the children it has. Its own object says size 0, not
         // the 10 bytes below it.
         t.add_entry(locked, "b.bin", 10, 0, 0);
       },
       "[{\"name\":\"/scan\",\"asize\":0,\"dsize\":0},\n"
       "[{\"name\":\"locked\",\"asize\":0,\"dsize\":0,\"read_error\":true},\n"
       "{\"name\":\"b.bin\",\"asize\":10,\"dsize\":10}],\n"
       "{\"name\":\"q\\\"\\t\\u0001\\u007f\\\\ \xC3\xA9.txt\",\"asize\":5,\"dsize\":5},\n"
       "[{\"name\":\"empty\",\"asize\":0,\"dsize\":0}]]]\n"},
      {"every name of a file with several shares ino, hlnkc and nlink; a lone further name gets none", "/scan",
       [](EntryTree& t) {
         t.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
         const EntryId a = t.add_entry(0, "a", 0, 0, FOLDER);
         t.add_entry(0, "one", 7, 0, 0);
         // The 2 is the id of "one" (r is 0, a is 1), and it becomes the ino of all three names.
         // nlink is 3 because three names are in the tree.
         t.add_link(t.add_entry(a, "two", 7, 0, EXTRA_LINK), 2);
         t.add_link(t.add_entry(0, "three", 7, 0, EXTRA_LINK), 2);
         t.add_entry(0, "x", 4, 0, EXTRA_LINK);  // its primary name is not in the tree
         // The 5 is the id of "x", which stands in as the first name, so both get ino 5 and nlink
         // 2.
         t.add_link(t.add_entry(a, "y", 4, 0, EXTRA_LINK), 5);
         t.add_entry(0, "lone", 9, 0, EXTRA_LINK);
       },
       // Further names count nothing of their own, so they come after the first names, in the
       // order listed; each still carries the file's length for the importer to count once.
       "[{\"name\":\"/scan\",\"asize\":0,\"dsize\":0},\n"
       "{\"name\":\"one\",\"asize\":7,\"dsize\":7,\"ino\":2,\"hlnkc\":true,\"nlink\":3},\n"
       "[{\"name\":\"a\",\"asize\":0,\"dsize\":0},\n"
       "{\"name\":\"two\",\"asize\":7,\"dsize\":7,\"ino\":2,\"hlnkc\":true,\"nlink\":3},\n"
       "{\"name\":\"y\",\"asize\":4,\"dsize\":4,\"ino\":5,\"hlnkc\":true,\"nlink\":2}],\n"
       "{\"name\":\"three\",\"asize\":7,\"dsize\":7,\"ino\":2,\"hlnkc\":true,\"nlink\":3},\n"
       "{\"name\":\"x\",\"asize\":4,\"dsize\":4,\"ino\":5,\"hlnkc\":true,\"nlink\":2},\n"
       "{\"name\":\"lone\",\"asize\":9,\"dsize\":9}]]\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since the ids written into the cases rely on counting from 0.
    EntryTree tree;
    c.fill(tree);
    EXPECT_EQ(export_of(tree, c.scan_path), HEADER + c.body) << c.what;
  }
}

TEST(NcduExport, NamesThatAreNotUnicodeGoOutAsTheirNativeBytes) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "/scan", 0, 0, FOLDER);
  // The name as text holds U+FFFD; the native name set below replaces it in the output. The
  // closing quote shows that native bytes are still escaped.
  const EntryId odd = tree.add_entry(0, "bad\xEF\xBF\xBD\"", 3, 0, 0);
#ifdef _WIN32
  tree.set_native_name(odd, NativeString{L'b', L'a', L'd', wchar_t{0xD800}, L'"'});
  const std::string bytes = "bad\xED\xA0\x80\\\"";  // WTF-8: the surrogate's own three bytes
#else
  tree.set_native_name(odd, NativeString("bad\xFF\""));
  const std::string bytes = "bad\xFF\\\"";
#endif
  EXPECT_EQ(export_of(tree, "/scan"), HEADER + "[{\"name\":\"/scan\",\"asize\":0,\"dsize\":0},\n{\"name\":\"" + bytes +
                                          "\",\"asize\":3,\"dsize\":3}]]\n");
}

TEST(NcduExport, DeepTreesAreStreamedInPiecesWithoutRecursion) {
  // Far deeper than any call stack would survive with one frame per level.
  constexpr EntryId DEPTH = 200'000;
  EntryTree tree;
  tree.add_entry(NO_PARENT, "/deep", 0, 0, FOLDER);
  // Entry id + 1 goes under entry id, making a single chain whose last folder has the id DEPTH;
  // the leaf hangs there.
  for (EntryId id = 0; id < DEPTH; ++id) tree.add_entry(id, "d", 0, 0, FOLDER);
  tree.add_entry(DEPTH, "leaf", 1, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  const NcduExportInputs inputs{"/deep", tree, index, 1'700'000'000};

  std::string joined;
  std::size_t largest_piece = 0;
  std::size_t pieces = 0;
  ASSERT_TRUE(write_ncdu_export(inputs, [&](std::string_view piece) {
    joined += piece;
    largest_piece = std::max(largest_piece, piece.size());
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1u);
  // A piece may overshoot PIECE_BYTES, but by less than 1024 bytes, however long the whole text
  // is.
  EXPECT_LT(largest_piece, PIECE_BYTES + 1024);
  std::string expected = HEADER + "[{\"name\":\"/deep\",\"asize\":0,\"dsize\":0}";
  for (EntryId level = 0; level < DEPTH; ++level) expected += ",\n[{\"name\":\"d\",\"asize\":0,\"dsize\":0}";
  // One bracket for each "d" folder, one for the root and one for the header's array: 200,002.
  expected += ",\n{\"name\":\"leaf\",\"asize\":1,\"dsize\":1}" + std::string(DEPTH + 2, ']') + "\n";
  EXPECT_TRUE(joined == expected);  // not EXPECT_EQ: a failure would print megabytes

  // A sink that refuses stops the writing at once.
  std::size_t offered = 0;
  EXPECT_FALSE(write_ncdu_export(inputs, [&](std::string_view) {
    ++offered;
    return false;
  }));
  EXPECT_EQ(offered, 1u);
}

}  // namespace
}  // namespace zds
