#include <gtest/gtest.h>

#include "scratch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#else
#include <windows.h>
#endif

#include "insights/json_text.h"
#include "insights/snapshot.h"
#include "platform/native_path.h"
#include "platform/os_error.h"

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's allocator knows every byte held; its hooks see every allocation.
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace zds {
namespace {

namespace fs = std::filesystem;

// A complete, valid document; cases below vary one thing in it.
const std::string GOOD = R"({"version":1,"root":"/r","captured_at":5,"files":{"a":{"size":1,"modified":2}}})";

class SnapshotLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = scratch_path("zds-snapshot-load");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string path_of(const char* name) { return from_native_lossy((dir_ / name).native()); }

  static Result<Snapshot, std::string> load_text(std::string_view text) {
    {
      std::ofstream out(dir_ / "case.json", std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return load_snapshot(path_of("case.json"));
  }

  static std::string error_of(std::string_view text) {
    const auto loaded = load_text(text);
    return loaded ? "(loaded)" : loaded.error();
  }

  // A file of `size` bytes that holds nothing but `head` and a hole: sparse on the test machine's
  // file systems, so 512 MiB costs no disk space or writing time.
  static std::string sparse_file(const char* name, std::uint64_t size, std::string_view head) {
    {
      std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
      out.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    fs::resize_file(dir_ / name, size);
    return path_of(name);
  }

  static fs::path dir_;
};
fs::path SnapshotLoadTest::dir_;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST_F(SnapshotLoadTest, RefusesMalformedDocumentsWithTheProblemAndItsPosition) {
  const std::string long_text(70'000, 'x');  // moves the error past the first 64 KiB read
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \r\n\t", "EOF while parsing a value at line 2 column 1"},
      {R"({"version":1,"root":"/r")", "EOF while parsing an object at line 1 column 24"},
      {R"({"version":1,"root":"/r)", "EOF while parsing a string at line 1 column 23"},
      // Records: missing fields name the first one in field order, at the closing bracket.
      {R"({"root":"/r","captured_at":5,"files":{}})", "missing field `version` at line 1 column 40"},
      {R"({"files":{},"captured_at":5})", "missing field `version` at line 1 column 28"},
      {R"({"version":1,"captured_at":5,"files":{}})", "missing field `root` at line 1 column 40"},
      {R"({"version":1,"root":"/r","files":{}})", "missing field `captured_at` at line 1 column 36"},
      {R"({"version":1,"root":"/r","captured_at":5})", "missing field `files` at line 1 column 41"},
      {R"({"version":1,"root":"/r","captured_at":5,"files":{"a":{}}})", "missing field `size` at line 1 column 56"},
      {R"({"version":1,"root":"/r","captured_at":5,"files":{"a":{"size":1}}})",
       "missing field `modified` at line 1 column 64"},
      {R"({"version":1,"root":"/r","root":"/s","captured_at":5,"files":{}})",
       "duplicate field `root` at line 1 column 31"},
      {R"({"version":1,"root":"/r","captured_at":5,"files":{"a":{"size":1,"size":1,"modified":2}}})",
       "duplicate field `size` at line 1 column 70"},
      {R"([1,"/r",5])", "invalid length 3, expected struct Snapshot with 4 elements at line 1 column 10"},
      {R"([1,"/r",5,{},[7]])", "invalid length 5, expected struct Snapshot with 4 elements at line 1 column 17"},
      {R"([1,"/r",5,{"a":[1]}])", "invalid length 1, expected struct Item with 2 elements at line 1 column 18"},
      {R"([1,"/r",5,{"a":[1,2,3]}])", "invalid length 3, expected struct Item with 2 elements at line 1 column 22"},
      // Types.
      {"\"x\"", "invalid type: string \"x\", expected struct Snapshot at line 1 column 3"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"{\n  \"version\": 1,\n  \"root\": 7\n}", "invalid type: integer `7`, expected a string at line 3 column 11"},
      {R"({"version":1,"root":"/r","captured_at":{}})", "invalid type: map, expected u64 at line 1 column 40"},
      {R"({"version":1,"root":"/r","captured_at":5,"files":[]})",
       "invalid type: sequence, expected a map at line 1 column 50"},
      {R"({"version":1,"root":"/r","captured_at":5,"files":{"a":7}})",
       "invalid type: integer `7`, expected struct Item at line 1 column 55"},
      {R"([1,"/r",5,{"a":[1.5,2]}])", "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
      {R"([1,"/r",5,{"a":[1e3,2]}])", "invalid type: floating point `1e3`, expected u64 at line 1 column 19"},
      {R"([1,"/r",5,{"a":[1,null]}])", "invalid type: null, expected u32 at line 1 column 22"},
      {R"([true,"/r",5,{}])", "invalid type: boolean `true`, expected u32 at line 1 column 5"},
      {R"([1,"/r",")" + long_text + "\"",
       "invalid type: string \"" + std::string(64, 'x') + "...\", expected u64 at line 1 column 70010"},
      // Lines are counted across reads: 70,000 short lines, then one more read into the last.
      {"{\n" + [] {
         std::string lines;
         for (int i = 0; i < 70'000; ++i) lines += i % 2 ? "\n" : " \n";
         return lines;
       }() + std::string(70'000, ' ') + "\"version\": \"1\"}",
       "invalid type: string \"1\", expected u32 at line 70002 column 70014"},
      // Ranges: the exact digits are refused, never rounded or cut to fit.
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"([1,"/r",5,{"a":[1,4294967296]}])", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"([1,"/r",18446744073709551616])",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 28"},
      {R"([1,"/r",5,{"a":[-1,2]}])", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {R"([1,"/r",5,{"a":[)" + std::string(400, '9') + ",2]}])", "number out of range at line 1 column 325"},
      // After the document only white space may follow; a NUL byte is not the end of the file.
      {GOOD + "x", "trailing characters at line 1 column 80"},
      {GOOD + "\n \n}", "trailing characters at line 3 column 1"},
      {GOOD + std::string(1, '\0'), "trailing characters at line 1 column 80"},
      {GOOD + GOOD, "trailing characters at line 1 column 80"},
      // Syntax, including bytes that the reader's end-of-input marker could hide.
      {R"({"version":1,})", "key must be a string at line 1 column 14"},
      {R"({"version" 1})", "expected `:` at line 1 column 12"},
      {R"({"version":1 "root"})", "expected `,` or `}` at line 1 column 14"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({"version":tru})", "expected value at line 1 column 15"},
      {std::string("{\"version\":\0", 12), "expected value at line 1 column 12"},
      {std::string("{\"ro\0t\":1}", 10),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"{\"a\tb\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {R"({"a\qb":1})", "invalid escape at line 1 column 5"},
      {"{\"a\xC3\":1}", "invalid UTF-8 in string at line 1 column 5"},
      {R"([1,"\ud800x",5,{}])", "lone surrogate in hex escape at line 1 column 11"},
      {R"([1,"\udc00",5,{}])", "lone surrogate in hex escape at line 1 column 11"},
      {"\xEF\xBB\xBF" + GOOD, "expected value at line 1 column 1"},
      {"{\"x\":\"" + long_text + "\",\n\"y\":[1,,2]}", "expected value at line 2 column 8"},
      // Unknown members may nest, but not without bound.
      {R"({"x":)" + repeat("[", 127) + repeat("]", 127) + "," + GOOD.substr(1),
       "(loaded)"},
      {R"({"x":)" + repeat("[", 128) + repeat("]", 128) + "}", "recursion limit exceeded at line 1 column 133"},
      {R"({"x":)" + repeat("[{\"y\":", 100'000), "recursion limit exceeded at line 1 column 385"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "input: " << c.text.substr(0, 200);
}

TEST_F(SnapshotLoadTest, AcceptsWhiteSpaceAnyKeyOrderUnknownMembersAndArrayForms) {
  const auto loaded = load_text(
      "\r\n\t {\"files\" :\n {\"b\" : [ 3 , 4 ] , \"a\":{\"note\":{\"deep\":[[{}],null,true,-1.5e-3,\"s\"]},"
      "\"modified\":4294967295,\"size\":18446744073709551615},\"b\":{\"modified\":6,\"size\":5}},"
      "\"extra\":[1,2],\"captured_at\":18446744073709551615,\"root\":\"C:\\\\D\\u00e4ta\",\"version\":1}\n");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->version, 1u);
  EXPECT_EQ(loaded->root, "C:\\D\xC3\xA4ta");
  EXPECT_EQ(loaded->captured_at, 18446744073709551615u);
  ASSERT_EQ(loaded->files.size(), 2u);
  EXPECT_EQ(loaded->files.find("a"), (SnapshotItem{18446744073709551615u, 4294967295u}));
  EXPECT_EQ(loaded->files.find("b"), (SnapshotItem{5, 6}));  // the later of the two "b" counts

  const auto array_form = load_text(R"([1,"/r",7,{"k":[1,2]}])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->root, "/r");
  EXPECT_EQ(array_form->captured_at, 7u);
  EXPECT_EQ(array_form->files.find("k"), (SnapshotItem{1, 2}));
}

TEST_F(SnapshotLoadTest, RefusesUnsupportedVersionsEmptyRootsAndUnsafeKeys) {
  const auto with_key = [](std::string_view key) {
    return R"({"version":1,"root":"/r","captured_at":5,"files":{")" + std::string(key) +
           R"(":{"size":1,"modified":2},"z":{"size":1,"modified":2}}})";
  };
  const std::string invalid = "Unsupported or invalid snapshot";
  EXPECT_EQ(error_of(R"({"version":2,"root":"/r","captured_at":5,"files":{}})"), invalid);
  EXPECT_EQ(error_of(R"({"version":1,"root":"","captured_at":5,"files":{}})"), invalid);
  for (const char* key : {"", "/x", "a/./b", "../x", "a/..", "..", "."}) {
    EXPECT_EQ(error_of(with_key(key)), invalid) << key;
  }
  for (const char* key : {"a//b", "a/", "...", ".x", "a..b/..c"}) {
    EXPECT_EQ(error_of(with_key(key)), "(loaded)") << key;
  }
  // A backslash or colon is an ordinary name character on Linux, where a saved snapshot must
  // load back; on Windows it would leave the scanned folder or name a stream.
#ifdef _WIN32
  const char* const platform_key_result = "Unsupported or invalid snapshot";
#else
  const char* const platform_key_result = "(loaded)";
#endif
  EXPECT_EQ(error_of(with_key("a\\\\b")), platform_key_result);
  EXPECT_EQ(error_of(with_key("c:x")), platform_key_result);
}

TEST_F(SnapshotLoadTest, ChecksTheSizeBeforeReadingAndGivesSystemErrorsAsTheyAre) {
  // Exactly the limit passes the size test and then fails on its content (a NUL byte).
  EXPECT_EQ(load_snapshot(sparse_file("limit.json", SNAPSHOT_MAX_FILE_BYTES, "")).error(),
            "expected value at line 1 column 1");
  // One byte more is refused even though it starts with a valid document.
  EXPECT_EQ(load_snapshot(sparse_file("over.json", SNAPSHOT_MAX_FILE_BYTES + 1, GOOD)).error(),
            "Snapshot is too large (512 MiB limit)");
  fs::remove(dir_ / "limit.json");
  fs::remove(dir_ / "over.json");

  EXPECT_EQ(load_snapshot(path_of("missing.json")).error(), error_text(os_error_from_code(2)));
  // A folder: Linux opens it and fails the first read; Windows refuses to open it.
  fs::create_directories(dir_ / "folder.json");
#ifdef _WIN32
  EXPECT_EQ(load_snapshot(path_of("folder.json")).error(), error_text(os_error_from_code(5)));
#else
  EXPECT_EQ(load_snapshot(path_of("folder.json")).error(), error_text(os_error_from_code(21)));
#endif
}

TEST_F(SnapshotLoadTest, LoadsBackWhatTheWriterWrote) {
  Snapshot saved;
  saved.root = "\\\\?\\C:\\Data \"x\"";
  saved.captured_at = 18446744073709551615u;
  // Every control character is written escaped, NUL included; a key holds no backslash.
  saved.files.add(std::string_view("ctl\x01\t\n\"\x7f\xC3\xA4\0end", 14), {18446744073709551615u, 4294967295u});
  // Enough files that the text spans many 8 KiB reads.
  for (int i = 0; i < 3000; ++i) {
    saved.files.add("dir/file-" + std::to_string(i) + ".bin", {static_cast<std::uint64_t>(i) * 1000, 7});
  }
  saved.files.seal();
  std::string text;
  write_snapshot_json(saved, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  ASSERT_GT(text.size(), 100'000u);

  const auto loaded = load_text(text);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->version, saved.version);
  EXPECT_EQ(loaded->root, saved.root);
  EXPECT_EQ(loaded->captured_at, saved.captured_at);
  ASSERT_EQ(loaded->files.size(), saved.files.size());
  for (std::size_t i = 0; i < saved.files.size(); ++i) {
    ASSERT_EQ(loaded->files.key(i), saved.files.key(i));
    ASSERT_EQ(loaded->files.item(i), saved.files.item(i));
  }
}

TEST_F(SnapshotLoadTest, TableEndsBarelyLargerThanItsContents) {
  // The table's room is chosen from the share of the file read so far; plain doubling would
  // leave up to half of it empty.
  Snapshot saved;
  saved.root = "/r";
  std::size_t key_bytes = 0;
  for (int i = 0; i < 50'000; ++i) {
    const std::string key = "folder/sub/file-" + std::to_string(i * 7919) + ".dat";
    key_bytes += key.size();
    saved.files.add(key, {static_cast<std::uint64_t>(i), 1});
  }
  saved.files.seal();
  std::string text;
  write_snapshot_json(saved, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  const auto loaded = load_text(text);
  ASSERT_TRUE(loaded) << loaded.error();
  const double contents = 24.0 * 50'000 + static_cast<double>(key_bytes);
  EXPECT_LT(static_cast<double>(loaded->files.memory_bytes()), contents * 1.1);
}

// The snapshot document listing `files` in the given order, each item in the array form.
std::string document_of(const std::vector<std::pair<std::string, SnapshotItem>>& files) {
  std::string text = R"({"version":1,"root":"/r","captured_at":5,"files":{)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += ',';
    append_json_string(text, files[i].first);
    text += ":[";
    append_decimal(text, files[i].second.size);
    text += ',';
    append_decimal(text, files[i].second.modified);
    text += ']';
  }
  return text + "}}";
}

std::map<std::string, SnapshotItem> contents_of(const SnapshotFiles& files) {
  std::map<std::string, SnapshotItem> out;
  for (SnapshotFiles::Cursor file(files); !file.done(); file.next()) out.emplace(file.key(), file.item());
  return out;
}

TEST_F(SnapshotLoadTest, RepeatedAndUnorderedKeysLoadAsTheirLastOccurrence) {
  // Keys that share their first seven, eight, fourteen bytes or more, keys that begin others and
  // end where the next seven bytes would start, NUL bytes (also right after such an end), and a
  // byte above 0x7F, which orders after every ASCII byte.
  const std::vector<std::string> pool = {"a",          "b",          "B",  "a/b", "a.b", "abcdefgh", "abcdefgh/x",
                                         "abcdefghij", "abcdefghiJ", "zz", std::string("a\0", 2), "\xC3\xA4",
                                         "abcdefg", std::string("abcdefg\0", 8), "abcdefghijklmn",
                                         "abcdefghijklmno", std::string("abcdefghijklmn\0x", 16)};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, SnapshotItem>> files;
    std::map<std::string, SnapshotItem> expected;
    const std::size_t count = random() % 50;
    for (std::size_t i = 0; i < count; ++i) {
      // Some rounds repeat each key in a row, some list the pool in order before going astray.
      const std::string& key = round % 3 == 0 ? pool[(i / 3) % pool.size()] : pool[random() % pool.size()];
      const SnapshotItem item{random(), static_cast<std::uint32_t>(random())};
      files.emplace_back(key, item);
      expected[key] = item;
    }
    const std::string text = document_of(files);
    const auto loaded = load_snapshot_bytes(text);
    ASSERT_TRUE(loaded) << loaded.error() << "\n" << text;
    ASSERT_EQ(contents_of(loaded->files), expected) << text;
    // The table's own order and lookups hold too.
    for (const auto& [key, item] : expected) ASSERT_EQ(loaded->files.find(key), item) << key;
  }
}

#ifdef __SANITIZE_ADDRESS__
std::atomic<bool> measuring{false};
std::atomic<std::size_t> peak_heap_bytes{0};

void note_allocation(const volatile void*, std::size_t) {
  if (!measuring.load(std::memory_order_relaxed)) return;
  const std::size_t now = __sanitizer_get_current_allocated_bytes();
  std::size_t seen = peak_heap_bytes.load();
  while (now > seen && !peak_heap_bytes.compare_exchange_weak(seen, now)) {
  }
}
void note_free(const volatile void*) {}

// The most heap that `work` held at once, above what was held before it; room reserved and
// never touched counts in full.
std::size_t peak_heap_of(const std::function<void()>& work) {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
  if (installed == 0) ADD_FAILURE() << "no allocation hooks";
  const std::size_t base = __sanitizer_get_current_allocated_bytes();
  peak_heap_bytes = base;
  measuring = true;
  work();
  measuring = false;
  return peak_heap_bytes - base;
}
#endif

// Heap use is measured through the address sanitizer's allocator, so the test exists in the
// sanitized build alone.
#ifdef __SANITIZE_ADDRESS__
TEST_F(SnapshotLoadTest, HostileOrdersAndRepeatsCostLittleMoreThanTheirText) {
  // Distinct four-byte keys, so that an entry's text is as short as a distinct key allows.
  const auto short_key = [](std::uint32_t i) {
    const char* const digits = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return std::string{digits[(i >> 18) & 63], digits[(i >> 12) & 63], digits[(i >> 6) & 63], digits[i & 63]};
  };
  constexpr std::uint32_t COUNT = 40'000;
  std::vector<std::uint32_t> shuffled(COUNT);
  for (std::uint32_t i = 0; i < COUNT; ++i) shuffled[i] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  const auto listing = [&](const std::function<std::string(std::uint32_t)>& key_of, std::uint32_t count) {
    std::vector<std::pair<std::string, SnapshotItem>> files;
    for (std::uint32_t i = 0; i < count; ++i) files.emplace_back(key_of(i), SnapshotItem{0, 0});
    return document_of(files);
  };
  struct Case {
    const char* name;
    std::string text;
    double most;  // heap held at the peak, in multiples of the text's size
  };
  const std::vector<Case> cases = {
      {"one key over and over", listing([](std::uint32_t) { return std::string("k"); }, COUNT), 2.2},
      {"two keys taking turns", listing([](std::uint32_t i) { return std::string(i % 2 ? "b" : "a"); }, COUNT), 2.2},
      {"shuffled", listing([&](std::uint32_t i) { return short_key(shuffled[i]); }, COUNT), 2.2},
      {"falling", listing([&](std::uint32_t i) { return short_key(COUNT - i); }, COUNT), 2.2},
      {"in order but the last",
       listing([&](std::uint32_t i) { return i + 1 == COUNT ? std::string("+") : short_key(i + 1); }, COUNT), 2.2},
      // The parser's buffer is gone by the time the key is stored; the table keeps its last key
      // twice, in its store and as the one to compare the next with.
      {"one long key", listing([](std::uint32_t) { return std::string(2'000'000, 'x'); }, 1), 3.1},
  };
  for (const Case& c : cases) {
    const std::size_t peak = peak_heap_of([&] { EXPECT_TRUE(load_snapshot_bytes(c.text)) << c.name; });
    EXPECT_LE(static_cast<double>(peak), c.most * static_cast<double>(c.text.size()) + 16384.0)
        << c.name << ": " << peak << " bytes held for " << c.text.size() << " bytes of text";
  }
}
#endif

// A source of `head` followed by spaces up to `total` bytes in all, in pieces of varying size,
// failing with `error` after that when one is given.
SnapshotReader generator(std::string head, std::uint64_t total, std::optional<OsError> error = std::nullopt) {
  auto given = std::make_shared<std::uint64_t>(0);
  return [head = std::move(head), total, error, given](char* buffer,
                                                       std::size_t capacity) -> Result<std::size_t, OsError> {
    if (*given == total && error) return Failure{*error};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({capacity, total - *given, 1000 + *given % 7}));
    for (std::size_t i = 0; i < n; ++i, ++*given) buffer[i] = *given < head.size() ? head[*given] : ' ';
    return n;
  };
}

TEST_F(SnapshotLoadTest, ReadsNoFurtherThanTheLimitAndRefusesInputBeyondIt) {
  constexpr std::uint64_t LIMIT = 65'536;
  const std::string too_large = "Snapshot is too large (512 MiB limit)";
  std::vector<std::pair<std::string, SnapshotItem>> many;
  for (int i = 0; i < 5000; ++i) many.emplace_back("f" + std::to_string(100000 + i), SnapshotItem{1, 2});
  const std::string long_document = document_of(many);
  ASSERT_GT(long_document.size(), LIMIT);
  const auto outcome = [&](const SnapshotReader& read, std::uint64_t size_hint) {
    const auto loaded = load_snapshot_from(read, size_hint, LIMIT);
    return loaded ? "(loaded)" : loaded.error();
  };
  // White space up to the limit itself is fine, as the end of the input may come right there.
  EXPECT_EQ(outcome(generator(GOOD, LIMIT), 0), "(loaded)");
  // One byte more, whatever it is, and the rest counts for nothing: a pipe, or a file that
  // grew after its size was taken.
  EXPECT_EQ(outcome(generator(GOOD, LIMIT + 1), 0), too_large);
  EXPECT_EQ(outcome(generator(GOOD, LIMIT * 100), GOOD.size()), too_large);
  EXPECT_EQ(outcome(generator(long_document, long_document.size()), 0), too_large);
  EXPECT_EQ(outcome(generator(GOOD + std::string(LIMIT - GOOD.size(), ' ') + "x", LIMIT + 1), 0),
            too_large);  // not trailing characters
  // Read failures keep their own text, the one at the limit too.
  const OsError failure = os_error_from_code(5);
  EXPECT_EQ(outcome(generator(GOOD, 100, failure), 0), error_text(failure));
  EXPECT_EQ(outcome(generator(GOOD, LIMIT, failure), 0), error_text(failure));
}

#ifndef _WIN32
// Runs `load`; should it still be running after `patience`, far longer than any wait of the
// loader's own, `unblock` is called (again every 50 ms until it returns), so that a load that
// would wait for ever fails its test instead of stopping the run. Returns the result and whether
// the load needed the rescue.
template <class Load>
std::pair<Result<Snapshot, std::string>, bool> load_with_rescue(
    const Load& load, const std::function<void()>& unblock, std::chrono::seconds patience = std::chrono::seconds(20)) {
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread rescue([&] {
    while (!done) {
      if (std::chrono::steady_clock::now() - start > patience) {
        rescued = true;
        unblock();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto loaded = load();
  done = true;
  rescue.join();
  return {std::move(loaded), rescued.load()};
}

TEST_F(SnapshotLoadTest, AFifoNobodyWritesToEndsAfterAShortWait) {
  const fs::path fifo = dir_ / "silent.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto [loaded, rescued] = load_with_rescue([&] { return load_snapshot(fifo.string()); },
                                                  [&] {
                                                    // A writer that opens and leaves at once.
                                                    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                                                    if (fd >= 0) ::close(fd);
                                                  });
  EXPECT_EQ(loaded ? "(loaded)" : loaded.error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_FALSE(rescued);
  fs::remove(fifo);
}

TEST_F(SnapshotLoadTest, PipesAreReadToTheirEndHoweverSlowTheirWriter) {
  // A FIFO whose writer opens it only after the load has begun, and writes with pauses.
  const fs::path fifo = dir_ / "late.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread late_writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, GOOD.data(), 10), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(fd, GOOD.data() + 10, GOOD.size() - 10), static_cast<ssize_t>(GOOD.size() - 10));
    ::close(fd);
  });
  const auto from_fifo = load_snapshot(fifo.string());
  late_writer.join();
  ASSERT_TRUE(from_fifo) << from_fifo.error();
  EXPECT_EQ(from_fifo->files.find("a"), (SnapshotItem{1, 2}));
  fs::remove(fifo);

  // A pipe reached through /dev/fd, as process substitution hands it over: <(zcat old.json.gz).
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < GOOD.size(); at += 20) {
      const std::size_t n = std::min<std::size_t>(20, GOOD.size() - at);
      ASSERT_EQ(::write(ends[1], GOOD.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(ends[1]);
  });
  const auto from_pipe = load_snapshot("/dev/fd/" + std::to_string(ends[0]));
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(from_pipe) << from_pipe.error();
  EXPECT_EQ(from_pipe->files.find("a"), (SnapshotItem{1, 2}));
}

TEST_F(SnapshotLoadTest, DevicesAreReadAndATerminalIsRefusedWithoutWaiting) {
  // A terminal waits for someone to type: the reading side of a pseudo-terminal nobody uses.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminal_path = ::ptsname(terminal);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "expected value at line 1 column 1"},  // read, and no snapshot
      {"/dev/null", "EOF while parsing a value at line 1 column 0"},
      {terminal_path, "a terminal, not a snapshot: pipe one in (< OLD.json) or name its file"},
  };
  for (const auto& [device, error] : cases) {
    const auto [loaded, rescued] = load_with_rescue(
        [&] { return load_snapshot(device); }, [&] { ASSERT_EQ(::write(terminal, "\x04", 1), 1); });  // end of input
    EXPECT_EQ(loaded ? "(loaded)" : loaded.error(), error) << device;
    EXPECT_FALSE(rescued) << device;
  }
  ::close(terminal);
}
#else
TEST_F(SnapshotLoadTest, DevicesAreReadAndPipesReadToTheirEnd) {
  EXPECT_EQ(load_snapshot("NUL").error(), "EOF while parsing a value at line 1 column 0");

  const std::wstring name = L"\\\\.\\pipe\\zds-snapshot-load-test";
  const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                           65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread writer([&] {
    ::ConnectNamedPipe(server, nullptr);
    for (std::size_t at = 0; at < GOOD.size(); at += 20) {
      DWORD written = 0;
      const auto n = static_cast<DWORD>(std::min<std::size_t>(20, GOOD.size() - at));
      ASSERT_TRUE(::WriteFile(server, GOOD.data() + at, n, &written, nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::FlushFileBuffers(server);
    ::CloseHandle(server);
  });
  const auto loaded = load_snapshot("\\\\.\\pipe\\zds-snapshot-load-test");
  writer.join();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->files.find("a"), (SnapshotItem{1, 2}));
}
#endif

}  // namespace
}  // namespace zds
