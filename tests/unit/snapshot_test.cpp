/*
 * Checks how a snapshot is built, ordered, turned into JSON and saved. Some tests fill a
 * SnapshotFiles table by hand, sealing it after the last add and before any read or write; others
 * lay out an EntryTree in memory and let build_snapshot derive root, keys and items from it.
 * Expected text and keys are spelled out byte by byte, so a change of order, escaping or field
 * layout shows up here. The last tests write real files in scratch folders, to pin that saving and
 * discarding leave other files alone.
 */
#include <gtest/gtest.h>

#include "scratch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/new_file.h"
#include "insights/snapshot.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace zds {
namespace {

namespace fs = std::filesystem;

// Joins the pieces handed to the sink, so the expected strings do not depend on where the writer
// splits its text.
std::string to_json(const Snapshot& snapshot) {
  std::string text;
  write_snapshot_json(snapshot, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// Binary mode keeps line ends as stored, for byte comparison. A file that cannot be opened reads
// as an empty string, so compare against non-empty text to notice a missing one.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Clears first because a failed ASSERT leaves a test before its own remove_all and its files stay
// behind. Two tests running at once must not share a name, or one would delete the other's folder.
fs::path fresh_temp_dir(const char* name) {
  fs::path dir = scratch_path(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(SnapshotWriter, WritesTheCompactDocumentByteForByte) {
  Snapshot s;
  s.root = "\\\\?\\C:\\Data";
  s.captured_at = 1'700'000'000;
  // Added out of order on purpose: the expected text has a.txt first, which is the work of seal.
  s.files.add("sub/b.bin", {4096, 1'699'000'000});
  s.files.add("a.txt", {12, 1'699'990'000});
  s.files.seal();
  EXPECT_EQ(to_json(s),
            R"({"version":1,"root":"\\\\?\\C:\\Data","captured_at":1700000000,"files":{"a.txt":{"size":12,)"
            R"("modified":1699990000},"sub/b.bin":{"size":4096,"modified":1699000000}}})");

  Snapshot empty;
  empty.root = "/r";
  empty.files.seal();
  EXPECT_EQ(to_json(empty), R"({"version":1,"root":"/r","captured_at":0,"files":{}})");
}

TEST(SnapshotWriter, KeysInByteOrderWithTheLastOfEqualKeysKeptAndControlsEscaped) {
  Snapshot s;
  s.root = "r";
  for (const char* key : {"a/b", "a.txt", "a.b", "B.txt", "dup"}) s.files.add(key, {1, 2});
  s.files.add("dup", {7, 8});
  // The length is explicit because the literal holds a NUL, where a plain C string would end. The
  // 0x7F and the two bytes of the UTF-8 letter are expected unescaped in the JSON, unlike the
  // controls below 0x20.
  s.files.add(std::string_view("c\x01\t\"\\\x7f/\xC3\xA4\0z", 11), {3, 4});
  s.files.seal();
  // Seven adds but six entries, since the second "dup" replaces the first.
  ASSERT_EQ(s.files.size(), 6u);
  EXPECT_EQ(s.files.find("dup"), (SnapshotItem{7, 8}));
  EXPECT_EQ(s.files.find("a/b"), (SnapshotItem{1, 2}));
  // A mere prefix of stored keys is not a match.
  EXPECT_EQ(s.files.find("a"), std::nullopt);
  EXPECT_EQ(to_json(s),
            "{\"version\":1,\"root\":\"r\",\"captured_at\":0,\"files\":{"
            "\"B.txt\":{\"size\":1,\"modified\":2},\"a.b\":{\"size\":1,\"modified\":2},"
            "\"a.txt\":{\"size\":1,\"modified\":2},\"a/b\":{\"size\":1,\"modified\":2},"
            "\"c\\u0001\\t\\\"\\\\\x7f/\xC3\xA4\\u0000z\":{\"size\":3,\"modified\":4},"
            "\"dup\":{\"size\":7,\"modified\":8}}}");
}

TEST(BuildSnapshot, KeysAreRelativeToTheScannedFolderAndRootIsCanonical) {
  const fs::path dir = fresh_temp_dir("zds-build-snapshot");
  // Entry ids follow the order of adding, from 0 for the scanned folder, so parent 0 below means
  // the root. Only the root exists on disk; the other entries live in the tree alone.
  EntryTree tree;
  // The scan path as typed, with a trailing separator, which the canonical root drops.
  tree.add_entry(NO_PARENT, from_native_lossy((dir / "").native()), 0, 0, FOLDER);
  const EntryId docs = tree.add_entry(0, "docs", 0, 0, FOLDER);
  const EntryId y2024 = tree.add_entry(docs, "2024", 0, 0, FOLDER);
  tree.add_entry(0, "report.pdf", 10, 100, 0);
  tree.add_entry(y2024, "report.pdf", 20, 200, 0);
  tree.add_entry(docs, "link", 20, 200, EXTRA_LINK);
  tree.add_entry(0, "only-folders", 0, 0, FOLDER);

  const auto built = build_snapshot(tree);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->version, 1u);
#ifdef _WIN32
  EXPECT_EQ(built->root, "\\\\?\\" + from_native_lossy(fs::canonical(dir).native()));
#else
  EXPECT_EQ(built->root, fs::canonical(dir).native());
#endif
  // Four folders and three files go in: folders yield no keys of their own, even an empty one,
  // while an extra link is listed like a file.
  ASSERT_EQ(built->files.size(), 3u);
  EXPECT_EQ(built->files.key(0), "docs/2024/report.pdf");
  EXPECT_EQ(built->files.key(1), "docs/link");
  EXPECT_EQ(built->files.key(2), "report.pdf");
  EXPECT_EQ(built->files.item(2), (SnapshotItem{10, 100}));
  EXPECT_GT(built->captured_at, 1'700'000'000u);
  fs::remove_all(dir);
}

TEST(SnapshotFiles, ManyKeysInAnyOrderAreFoundAndReadBackSorted) {
  // Enough keys for many blocks of the front-coded store, added out of order, with repeats.
  std::vector<std::string> keys;
  // For i = 3 this gives "dir3/sub/757", as 3 * 7919 = 23757. Numbers are not padded, so byte
  // order differs from numeric order.
  for (int i = 0; i < 500; ++i) keys.push_back("dir" + std::to_string(i % 7) + "/sub/" + std::to_string(i * 7919 % 1000));
  SnapshotFiles files;
  for (std::size_t i = 0; i < keys.size(); ++i) files.add(keys[i], {i, 1});
  files.add(keys[3], {99'999, 2});  // a later equal key wins
  files.seal();
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Must stop the test on a mismatch, because the cursor loop below indexes sorted without a bound
  // of its own.
  ASSERT_EQ(files.size(), sorted.size());
  std::size_t i = 0;
  for (SnapshotFiles::Cursor cursor(files); !cursor.done(); cursor.next(), ++i) EXPECT_EQ(cursor.key(), sorted[i]);
  EXPECT_EQ(files.key(sorted.size() - 1), sorted.back());
  for (std::size_t k = 0; k < keys.size(); ++k) ASSERT_TRUE(files.find(keys[k]).has_value()) << keys[k];
  EXPECT_EQ(files.find(keys[3]), (SnapshotItem{99'999, 2}));
  // Misses of different kinds: before the first key, a prefix shared by many keys, a
  // stored-looking key with one byte too many, and past the last key.
  for (const char* missing : {"", "a", "dir0", "dir0/sub/", "dir6/sub/999x", "zzz"}) {
    EXPECT_EQ(files.find(missing), std::nullopt) << missing;
  }
}

TEST(BuildSnapshot, KeysComeOutInByteOrderWhateverTheFolderNames) {
  // Folder names that sort around "/" (0x2F): "-" and "." below it, "0" above it.
  const fs::path dir = fresh_temp_dir("zds-snapshot-order");
  EntryTree tree;
  tree.add_entry(NO_PARENT, from_native_lossy(dir.native()), 0, 0, FOLDER);
  const EntryId a = tree.add_entry(0, "a", 0, 0, FOLDER);
  const EntryId a_dash = tree.add_entry(0, "a-b", 0, 0, FOLDER);
  tree.add_entry(0, "a.b", 1, 0, 0);
  const EntryId a0 = tree.add_entry(0, "a0", 0, 0, FOLDER);
  tree.add_entry(0, "B", 1, 0, 0);
  tree.add_entry(a, "x", 1, 0, 0);
  tree.add_entry(a_dash, "x", 1, 0, 0);
  tree.add_entry(a0, "x", 1, 0, 0);
  const EntryId deep = tree.add_entry(a, "a", 0, 0, FOLDER);
  tree.add_entry(deep, "\xC3\xA4", 1, 0, 0);
  tree.add_entry(a, "a.txt", 1, 0, 0);
  const auto built = build_snapshot(tree);
  ASSERT_TRUE(built) << built.error();
  std::vector<std::string> keys;
  for (SnapshotFiles::Cursor cursor(built->files); !cursor.done(); cursor.next()) keys.emplace_back(cursor.key());
  // A folder has to sort as its name plus "/". Sorting siblings by bare name would put the
  // contents of "a" ahead of "a-b/x", though "-" (0x2D) is below "/" (0x2F). The same holds one
  // level down, where a.txt precedes the folder a.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a-b/x", "a.b", "a/a.txt", "a/a/\xC3\xA4", "a/x", "a0/x"}));
  fs::remove_all(dir);
}

// A byte outside valid UTF-8 becomes a NUL and two lowercase hex digits, so 0xFE turns into NUL,
// f, e. Each case is converted both ways, since the mapping must lose nothing.
TEST(SnapshotText, KeepsEveryByteThatIsNotUtf8ApartAndValidTextAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/\xC3\xA4", "plain/\xC3\xA4"},
      {"a\xFE", std::string("a\0fe", 4)},
      {"a\xFF", std::string("a\0ff", 4)},
      {"\xC3", std::string("\0c3", 3)},                     // a character cut short
      {"x\xED\xA0\x80", std::string("x\0ed\0a0\080", 10)},  // WTF-8 surrogate (Windows)
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(snapshot_text(bytes), text) << bytes;
    EXPECT_EQ(bytes_of_snapshot_text(text), bytes) << bytes;
  }
  // A U+0000 of a hand-made file that spells no byte stands for itself.
  EXPECT_EQ(bytes_of_snapshot_text(std::string("a\0", 2)), std::string("a\0", 2));
  // Uppercase digits spell no byte; accepting them would give two texts for the same name.
  EXPECT_EQ(bytes_of_snapshot_text(std::string("a\0FF", 4)), std::string("a\0FF", 4));
}

TEST(BuildSnapshot, NamesThatAreNotUnicodeStayApartInKeyOrder) {
  const fs::path dir = fresh_temp_dir("zds-snapshot-bytes");
  EntryTree tree;
  tree.add_entry(NO_PARENT, from_native_lossy(dir.native()), 0, 0, FOLDER);
  const EntryId sub = tree.add_entry(0, "s", 0, 0, FOLDER);
  // Both entries show the same replacement character, so only the native names set below can tell
  // them apart.
  const EntryId first = tree.add_entry(sub, "a\xEF\xBF\xBD", 1000, 0, 0);
  const EntryId second = tree.add_entry(sub, "a\xEF\xBF\xBD", 7, 0, 0);
  tree.add_entry(sub, "a", 1, 0, 0);
  tree.add_entry(sub, "a0", 1, 0, 0);
#ifdef _WIN32
  // Unpaired surrogates, the Windows names that are not valid Unicode.
  tree.set_native_name(first, NativeString{L'a', static_cast<wchar_t>(0xDC01)});
  tree.set_native_name(second, NativeString{L'a', static_cast<wchar_t>(0xD800)});
  const std::string one("s/a\0ed\0a0\080", 12);
  const std::string two("s/a\0ed\0b0\081", 12);
#else
  tree.set_native_name(first, "a\xFF");
  tree.set_native_name(second, "a\xFE");
  const std::string one("s/a\0fe", 6);
  const std::string two("s/a\0ff", 6);
#endif
  const auto built = build_snapshot(tree);
  ASSERT_TRUE(built) << built.error();
  std::vector<std::string> keys;
  for (SnapshotFiles::Cursor cursor(built->files); !cursor.done(); cursor.next()) keys.emplace_back(cursor.key());
  // The NUL that starts an escape sorts below "0" (0x30), which puts both escaped names between
  // "s/a" and "s/a0".
  EXPECT_EQ(keys, (std::vector<std::string>{"s/a", one, two, "s/a0"}));
  // The sizes prove which entry got which key: the one added second, of 7 bytes, comes first in
  // key order.
  EXPECT_EQ(built->files.find(one)->size, 7u);
  EXPECT_EQ(built->files.find(two)->size, 1000u);
  fs::remove_all(dir);
}

TEST(BuildSnapshot, RefusesIncompleteScansAndFoldersThatCannotBeResolved) {
  EntryTree empty;
  EXPECT_EQ(build_snapshot(empty).error(), INCOMPLETE_SCAN_MESSAGE);

  EntryTree unreadable;
  unreadable.add_entry(NO_PARENT, ".", 0, 0, FOLDER);
  unreadable.add_entry(0, "z", 0, 0, FOLDER);
  unreadable.add_entry(0, "locked", 0, 0, FOLDER);
  // Ids 1 and 2 are "z" and "locked", marked in the reverse of path order.
  unreadable.mark_unreadable(1);
  unreadable.mark_unreadable(2);
  // The first in path order is named, not the first met.
  EXPECT_EQ(build_snapshot(unreadable).error(),
            std::string(INCOMPLETE_SCAN_MESSAGE) + " First unreadable folder: ." + PATH_SEPARATOR + "locked");

  EntryTree gone;
  gone.add_entry(NO_PARENT, "no-such-folder-zds", 0, 0, FOLDER);
  const auto failed = build_snapshot(gone);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
}

// A snapshot is saved as every output is: created new, never over an existing file.
TEST(SaveSnapshot, CreatesANewFileAndNeverTouchesAnExistingOne) {
  const fs::path dir = fresh_temp_dir("zds-save-snapshot");
  Snapshot s;
  s.root = "r";
  s.files.add("k", {1, 2});
  s.files.seal();
  // The result holds a value only on failure, so has_value() being false means the file was saved.
  const auto save_snapshot = [&s](const std::string& path) {
    return write_output(path, [&](const TextSink& sink) { return write_snapshot_json(s, sink); });
  };
  const std::string path = from_native_lossy((dir / "new.json").native());
  EXPECT_FALSE(save_snapshot(path).has_value());
  EXPECT_EQ(read_all(dir / "new.json"), to_json(s));

  const auto again = save_snapshot(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->message.find(" (os error "), std::string::npos) << again->message;
  {
    std::ofstream(dir / "existing.json") << "keep me";
  }
  EXPECT_TRUE(save_snapshot(from_native_lossy((dir / "existing.json").native())).has_value());
  EXPECT_EQ(read_all(dir / "existing.json"), "keep me");
  // A missing parent folder is an error and is not created along the way.
  EXPECT_TRUE(save_snapshot(from_native_lossy((dir / "no-folder" / "x.json").native())).has_value());
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
  fs::remove_all(dir);
}

// The file a failed run removes is the one it made, never what took its name since.
TEST(NewFile, DiscardRemovesTheFileItMadeAndNothingElse) {
  const fs::path dir = fresh_temp_dir("zds-discard");
  {
    // The inner scope destroys the NewFile before the folder is checked.
    auto made = NewFile::create((dir / "a.json").native());
    ASSERT_TRUE(made);
    made->discard((dir / "a.json").native());
  }
  EXPECT_FALSE(fs::exists(dir / "a.json"));
  {
    auto made = NewFile::create((dir / "b.json").native());
    ASSERT_TRUE(made);
    // The name now belongs to a different file while the NewFile still stands for the moved one,
    // so discard cannot go by the path alone.
    fs::rename(dir / "b.json", dir / "moved.json");
    std::ofstream(dir / "b.json") << "someone else's";
    made->discard((dir / "b.json").native());
  }
  EXPECT_EQ(read_all(dir / "b.json"), "someone else's");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zds
