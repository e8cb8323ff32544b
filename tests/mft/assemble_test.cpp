// Rebuilding the folder tree from the record table, and the whole scan of a small volume.
#include <gtest/gtest.h>

#include "memory_volume.h"
#include "ntfs_builder.h"
#include "scanner/mft/assemble.h"
#include "scanner/mft/scan_mft.h"

namespace zds {
namespace {

using test::DIRECTORY;
using test::IN_USE;
using test::RecordBuilder;

// Records decoded one by one into a table over a bitmap of exactly those records.
struct Volume128 {
  std::map<std::uint64_t, std::vector<std::uint8_t>> records;

  Volume128() { folder(5, 5, u"."); }
  void file(std::uint64_t r, std::uint64_t parent, const std::u16string& name, std::uint8_t size = 0) {
    records[r] = RecordBuilder()
                     .standard_information(test::file_time(1000 + static_cast<std::int64_t>(r)))
                     .file_name(parent, name)
                     .resident(0x80, std::vector<std::uint8_t>(size, 7))
                     .finish();
  }
  void folder(std::uint64_t r, std::uint64_t parent, const std::u16string& name) {
    records[r] = RecordBuilder(1024, IN_USE | DIRECTORY)
                     .standard_information(test::file_time(1000 + static_cast<std::int64_t>(r)))
                     .file_name(parent, name)
                     .finish();
  }
  EntryTree assemble(const std::optional<MftIdentities>& identities = {}) {
    std::vector<std::uint8_t> bytes(16, 0);
    for (const auto& entry : records) bytes[entry.first / 8] |= static_cast<std::uint8_t>(1u << (entry.first % 8));
    const MftBitmap bitmap = MftBitmap::from_bytes(bytes, 128);
    MftRecordTable table = MftRecordTable::with_slots(static_cast<std::uint32_t>(bitmap.in_use_count));
    // Decoding repairs a record in place: copies, so that the volume can be assembled again.
    for (auto [r, record] : records) decode_record(record, r, bitmap, table);
    return assemble_tree(table, bitmap, "C:\\", {}, identities);
  }
};

struct Row {
  std::string name;
  EntryId parent;
  std::uint64_t size;
  std::int64_t modified;
  std::uint8_t flags;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name << " parent " << row.parent << " size " << row.size << " modified " << row.modified
               << " flags " << int{row.flags};
  }
};

std::vector<Row> rows(const EntryTree& tree) {
  std::vector<Row> out;
  for (EntryId id = 0; id < tree.len(); ++id) {
    out.push_back({std::string(tree.name_of(id)), tree.parent(id), tree.measured_size(id), tree.modified(id), tree.flags(id)});
  }
  return out;
}

TEST(AssembleTree, NumbersTheTreeInPathOrderWhateverTheRecordOrder) {
  Volume128 v;
  v.file(0, 5, u"$MFT", 9);
  v.folder(11, 5, u"$Extend");
  v.file(24, 11, u"$ObjId");
  v.folder(30, 5, u"docs");
  v.file(20, 5, u"zeta", 3);
  v.folder(40, 30, u"sub");
  v.file(31, 30, u"a.txt", 200);
  v.file(41, 40, u"deep", 1);
  v.file(35, 5, u"late", 2);
  const EntryTree tree = v.assemble();
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER},  // the root record's own name and time are not used
      {"$Extend", 0, 0, 1011, FOLDER},
      {"$ObjId", 1, 0, 1024, 0},
      {"$MFT", 0, 9, 1000, 0},
      {"docs", 0, 0, 1030, FOLDER},
      {"a.txt", 4, 200, 1031, 0},
      {"sub", 4, 0, 1040, FOLDER},
      {"deep", 6, 1, 1041, 0},
      {"late", 0, 2, 1035, 0},
      {"zeta", 0, 3, 1020, 0},
  };
  EXPECT_EQ(rows(tree), expected);
}

TEST(AssembleTree, NamesWithAnUnpairedSurrogateKeepTheirRealForm) {
  Volume128 v;
  const std::u16string lone = std::u16string(u"x") + char16_t{0xD800};
  v.folder(30, 5, lone);
  v.file(31, 30, u"caf\u00E9\U0001F600");  // valid, a surrogate pair included
  v.records[32] = RecordBuilder().file_name(30, lone + u"f").file_name(5, u"link" + lone).finish();
  EntryTree tree = v.assemble();
  ASSERT_EQ(tree.len(), 5u);
  EXPECT_EQ(tree.name_of(2), "x\xEF\xBF\xBD");  // after "link\xEF\xBF\xBD", in path order
  EXPECT_EQ(tree.name_of(3), "caf\xC3\xA9\xF0\x9F\x98\x80");
  tree.set_root_native_path(to_native("C:\\"));
#ifdef _WIN32
  // Windows opens files by these names; shown with U+FFFD they would name nothing.
  const auto native = [](const std::u16string& text) { return NativeString(text.begin(), text.end()); };
  EXPECT_EQ(tree.native_path_of(4), native(u"C:\\" + lone + u"\\" + lone + u"f"));
  EXPECT_EQ(tree.native_path_of(1), native(u"C:\\link" + lone));
  EXPECT_EQ(tree.native_path_of(3), native(u"C:\\" + lone + u"\\caf\u00E9\U0001F600"));
#endif
}

TEST(AssembleTree, AddsExtraLinkNamesUnderFoldersInTheTree) {
  Volume128 v;
  v.folder(30, 5, u"docs");
  v.folder(31, 5, u"more");
  v.file(32, 30, u"plain");
  // Record 50: primary name in docs, links in the root, in a free record's folder, under a file
  // (never a folder in the tree) and in more.
  v.records[50] = RecordBuilder()
                      .standard_information(test::file_time(777))
                      .file_name(30, u"one")
                      .file_name(5, u"two")
                      .file_name(90, u"lost")
                      .file_name(32, u"under-a-file")
                      .file_name(31, u"three")
                      .resident(0x80, std::vector<std::uint8_t>(12, 1))
                      .finish();
  // A folder's second name is dropped.
  v.records[51] = RecordBuilder(1024, IN_USE | DIRECTORY).file_name(5, u"dir").file_name(30, u"dir-again").finish();
  // Record 52's primary name is in a free record's folder: its first name in the tree is "four".
  v.records[52] = RecordBuilder()
                      .standard_information(test::file_time(778))
                      .file_name(90, u"gone")
                      .file_name(5, u"four")
                      .file_name(31, u"five")
                      .resident(0x80, std::vector<std::uint8_t>(3, 1))
                      .finish();
  const EntryTree tree = v.assemble();
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER}, {"dir", 0, 0, NO_TIME, FOLDER},           {"docs", 0, 0, 1030, FOLDER},
      {"one", 2, 12, 777, 0},            {"plain", 2, 0, 1032, 0},          {"four", 0, 3, 778, 0},
      {"more", 0, 0, 1031, FOLDER},      {"five", 6, 3, 778, EXTRA_LINK},   {"three", 6, 12, 777, EXTRA_LINK},
      {"two", 0, 12, 777, EXTRA_LINK},
  };
  EXPECT_EQ(rows(tree), expected);
  std::vector<std::pair<EntryId, EntryId>> links;
  for (const auto& [link, first] : tree.links()) links.emplace_back(link, first);
  EXPECT_EQ(links, (std::vector<std::pair<EntryId, EntryId>>{{7, 5}, {8, 3}, {9, 3}}));
}

// The record's first name is whichever its attributes list first; the walk of the same volume
// keeps the size under the first name in path order, and so must the MFT read.
TEST(AssembleTree, TheFirstNameInPathOrderKeepsTheSize) {
  Volume128 v;
  v.folder(30, 5, u"a b");
  v.folder(31, 5, u"a");
  v.records[50] = RecordBuilder().file_name(30, u"g").file_name(31, u"g").resident(0x80, {1, 2, 3}).finish();
  const EntryTree tree = v.assemble();
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER}, {"a", 0, 0, 1031, FOLDER}, {"g", 1, 3, NO_TIME, 0},
      {"a b", 0, 0, 1030, FOLDER},       {"g", 3, 3, NO_TIME, EXTRA_LINK},
  };
  EXPECT_EQ(rows(tree), expected);
  ASSERT_EQ(tree.links().size(), 1u);
  EXPECT_EQ(tree.links()[0].link, 4u);
  EXPECT_EQ(tree.links()[0].first, 2u);
}

TEST(AssembleTree, LeavesOutRecordsThatCannotBeReachedFromTheRoot) {
  Volume128 v;
  v.folder(30, 5, u"kept");
  v.folder(40, 41, u"cycle-a");
  v.folder(41, 40, u"cycle-b");
  v.file(42, 40, u"inside-cycle");
  v.file(43, 100, u"parent-free");
  v.file(44, 45, u"under-a-file");
  v.file(45, 5, u"a-file");
  v.records[46] = RecordBuilder(1024, IN_USE | DIRECTORY).finish();  // never named
  v.file(47, 46, u"below-unnamed");
  v.folder(48, 48, u"own-parent");
  const EntryTree tree = v.assemble();
  std::vector<std::string> names;
  for (EntryId id = 0; id < tree.len(); ++id) names.emplace_back(tree.name_of(id));
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\", "a-file", "kept"}));
}

// The identity kept for a file is the one the system reports once the file is opened, so that
// whoever opens it later can tell it is still the file that was scanned.
TEST(AssembleTree, KeepsEachFileIdentityAsTheSystemReportsIt) {
  Volume128 v;
  v.folder(30, 5, u"docs");
  v.file(31, 30, u"a");
  v.records[50] = RecordBuilder().file_name(30, u"one").file_name(5, u"two").finish();
  write_u16(v.records[31].data() + 0x10, 7);  // the records' sequence numbers
  write_u16(v.records[50].data() + 0x10, 9);
  const std::uint64_t serial = 0x1122'3344'5566'7788;
  struct Case {
    MftIdentities form;
    FileIdentity a;
    FileIdentity one;
  };
  const Case cases[] = {
      {{MftIdentities::Form::Windows, serial}, {0x5566'7788, 7ull << 48 | 31}, {0x5566'7788, 9ull << 48 | 50}},
      {{MftIdentities::Form::LinuxDriver, 42}, {42, 31}, {42, 50}},
  };
  for (const Case& c : cases) {
    const EntryTree tree = v.assemble(c.form);
    ASSERT_EQ(tree.len(), 5u);  // C:\, docs, docs/a, docs/one, two
    EXPECT_EQ(tree.identity(1), FileIdentity{});  // folders are never opened as files
    EXPECT_EQ(tree.identity(2), c.a);
    EXPECT_EQ(tree.identity(3), c.one);
    EXPECT_EQ(tree.identity(4), c.one);  // both names of one file
  }
  EXPECT_FALSE(v.assemble().keeps_identities());
}

TEST(AssembleTree, GivesNoEntriesAtAllWithoutRecordFive) {
  Volume128 v;
  v.records.erase(5);
  v.file(6, 5, u"orphan");
  EXPECT_EQ(v.assemble().len(), 0u);
  EXPECT_EQ(assemble_tree(MftRecordTable::with_slots(0), MftBitmap::all_in_use(0), "C:\\").len(), 0u);
}

TEST(ScanMftVolume, ScansAWholeVolumeAndNamesTheRootAfterTheLetter) {
  test::ImageBuilder builder;
  builder.record_count = 300;
  builder.volume_clusters = 1000;  // report.pdf's clusters 100 to 899 lie on it
  builder.records[5] = RecordBuilder(1024, IN_USE | DIRECTORY).file_name(5, u".").finish();
  builder.records[64] = RecordBuilder(1024, IN_USE | DIRECTORY).file_name(5, u"Users").finish();
  builder.records[250] = RecordBuilder()
                             .file_name(64, u"report.pdf")
                             .nonresident(0x80, 0, 3'000'000, test::mapping_pairs({{100, 800}}))
                             .finish();
  MemoryVolume volume(builder.build());
  auto tree = scan_mft_volume(volume, 'D');
  ASSERT_TRUE(tree) << describe(tree.error());
  // $MFT (record 0) is an ordinary file under the root, with the size of its $DATA.
  const std::vector<Row> expected{
      {"D:\\", NO_PARENT, 0, NO_TIME, FOLDER},
      {"$MFT", 0, 300 * 1024, NO_TIME, 0},
      {"Users", 0, 0, NO_TIME, FOLDER},
      {"report.pdf", 2, 3'000'000, NO_TIME, 0},
  };
  EXPECT_EQ(rows(tree.value()), expected);

  volume.bytes()[3] = 'X';
  EXPECT_EQ(scan_mft_volume(volume, 'D').error().message, "not an NTFS volume");
}

TEST(ScanMftVolume, ReadsAFragmentedMftWhoseRecordZeroHasAnAttributeList) {
  // Three extents of 16 records each. Record 0 maps the first; extension record 15 the second,
  // where extension record 20 lies, which maps the third. $MFT's name sits in extension record
  // 16. All three extension records carry base reference 0, as on a real volume.
  const std::uint64_t base_zero = std::uint64_t{1} << 48;
  test::ImageBuilder builder;
  builder.record_count = 48;
  builder.mft_runs = {{4, 4}, {30, 4}, {50, 4}};
  builder.records[15] =
      RecordBuilder(1024, IN_USE, base_zero).nonresident(0x80, 4, 0, test::mapping_pairs({{30, 4}})).finish();
  builder.records[16] = RecordBuilder(1024, IN_USE, base_zero).file_name(5, u"$MFT").finish();
  builder.records[20] =
      RecordBuilder(1024, IN_USE, base_zero).nonresident(0x80, 8, 0, test::mapping_pairs({{50, 4}})).finish();
  builder.records[17] = RecordBuilder().file_name(5, u"in the second extent").resident(0x80, {1, 2}).finish();
  builder.records[40] = RecordBuilder().file_name(5, u"in the third extent").resident(0x80, {1, 2, 3}).finish();
  const auto list = test::attribute_list({{0x10, 0}, {0x30, 16}, {0x80, 0}, {0x80, 15}, {0x80, 20}, {0xB0, 0}});
  builder.records[0] = RecordBuilder()
                           .standard_information(test::file_time(1000))
                           .resident(0x20, list)
                           .nonresident(0x80, 0, 48 * 1024, test::mapping_pairs({{4, 4}}))
                           .resident(0xB0, builder.bitmap())
                           .finish();
  MemoryVolume volume(builder.build());
  auto tree = scan_mft_volume(volume, 'C');
  ASSERT_TRUE(tree) << describe(tree.error());
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER},
      {"$MFT", 0, 48 * 1024, 1000, 0},
      {"in the second extent", 0, 2, NO_TIME, 0},
      {"in the third extent", 0, 3, NO_TIME, 0},
  };
  EXPECT_EQ(rows(tree.value()), expected);
}

TEST(ScanMftVolume, ReadsRecordsThatStraddleTwoRuns) {
  // 512-byte clusters, 1024-byte records: runs of 3, 14 and 15 clusters leave records 1 and 8
  // half in one run and half in the next.
  test::ImageBuilder builder;
  builder.sectors_per_cluster = 1;
  builder.record_count = 16;
  builder.mft_runs = {{40, 3}, {60, 14}, {90, 15}};
  builder.records[1] = RecordBuilder().file_name(5, u"across the first boundary").resident(0x80, {1}).finish();
  builder.records[8] = RecordBuilder().file_name(5, u"across the second boundary").resident(0x80, {1, 2}).finish();
  builder.records[9] = RecordBuilder().file_name(5, u"after it").finish();
  MemoryVolume volume(builder.build());
  auto tree = scan_mft_volume(volume, 'C');
  ASSERT_TRUE(tree) << describe(tree.error());
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER},
      {"$MFT", 0, 16 * 1024, NO_TIME, 0},
      {"across the first boundary", 0, 1, NO_TIME, 0},
      {"across the second boundary", 0, 2, NO_TIME, 0},
      {"after it", 0, 0, NO_TIME, 0},
  };
  EXPECT_EQ(rows(tree.value()), expected);
}

// A reparse point's value as NTFS stores it: the tag, the data length, a reserved u16.
std::vector<std::uint8_t> reparse_value(std::uint32_t tag) {
  std::vector<std::uint8_t> value(8, 0);
  write_u32(value.data(), tag);
  return value;
}

// A run's own outputs in the making are not there for its scan: gone with every name, and not
// counted among the names the tree should hold, which would take the volume for damaged.
TEST(ScanMftVolume, LeavesOutTheFilesItIsToldAreNotThere) {
  test::ImageBuilder builder;
  builder.record_count = 128;
  builder.volume_clusters = 300;
  builder.records[64] = RecordBuilder().file_name(5, u"kept").finish();
  builder.records[65] = RecordBuilder().file_name(5, u"own").file_name(5, u"own link").finish();
  builder.records[66] = RecordBuilder().file_name(5, u"elsewhere").finish();
  write_u16(builder.records[65].data() + 0x10, 7);  // the records' sequence numbers
  write_u16(builder.records[66].data() + 0x10, 7);
  MemoryVolume volume(builder.build());
  struct Case {
    MftIdentities form;
    std::vector<FileIdentity> files;
  };
  // The boot sector's serial number is 0. Another volume's file, or a record reused since, is
  // not this volume's file.
  const Case cases[] = {
      {{MftIdentities::Form::Windows, 0}, {{0, 7ull << 48 | 65}, {1, 7ull << 48 | 66}, {0, 8ull << 48 | 66}}},
      {{MftIdentities::Form::LinuxDriver, 42}, {{42, 65}, {43, 66}}},
  };
  for (const Case& c : cases) {
    auto tree = scan_mft_volume(volume, "C:\\", SymlinkForms::NameSurrogates, {}, {}, nullptr, false, {c.form, c.files});
    ASSERT_TRUE(tree) << describe(tree.error());
    std::vector<std::string> names;
    for (EntryId id = 1; id < tree->len(); ++id) names.emplace_back(tree->name_of(id));
    EXPECT_EQ(names, (std::vector<std::string>{"$MFT", "elsewhere", "kept"}));
  }
}

TEST(ScanMftVolume, LeavesOutSymbolicLinksAndJunctionsAsTheWalkDoes) {
  // Name-surrogate tags (0x2000'0000) mark links and junctions; other reparse points (a cloud
  // placeholder, a compressed system file) are the files they say they are. Long reparse data
  // lies outside the record, and its tag is read from the volume.
  test::ImageBuilder builder;
  builder.record_count = 128;
  builder.volume_clusters = 300;
  builder.records[64] =
      RecordBuilder(1024, IN_USE | DIRECTORY).file_name(5, u"junction").resident(0xC0, reparse_value(0xA000'0003)).finish();
  builder.records[65] = RecordBuilder()
                            .file_name(5, u"link")
                            .file_name(64, u"its second name")
                            .resident(0xC0, reparse_value(0xA000'000C))
                            .finish();
  builder.records[66] =
      RecordBuilder().file_name(5, u"placeholder").resident(0x80, {1, 2, 3}).resident(0xC0, reparse_value(0x9000'001A)).finish();
  builder.records[67] =
      RecordBuilder().file_name(5, u"long link").nonresident(0xC0, 0, 2000, test::mapping_pairs({{200, 1}})).finish();
  builder.records[68] =
      RecordBuilder().file_name(5, u"long placeholder").nonresident(0xC0, 0, 2000, test::mapping_pairs({{201, 1}})).finish();
  std::vector<std::uint8_t> image = builder.build();
  write_u32(image.data() + 200 * 4096, 0xA000'000C);
  write_u32(image.data() + 201 * 4096, 0x8000'0017);
  MemoryVolume volume(std::move(image));
  auto tree = scan_mft_volume(volume, 'C');
  ASSERT_TRUE(tree) << describe(tree.error());
  const std::vector<Row> expected{
      {"C:\\", NO_PARENT, 0, NO_TIME, FOLDER},
      {"$MFT", 0, 128 * 1024, NO_TIME, 0},
      {"long placeholder", 0, 0, NO_TIME, 0},
      {"placeholder", 0, 3, NO_TIME, 0},
  };
  EXPECT_EQ(rows(tree.value()), expected);
}

TEST(ScanMftVolume, LeavesOutInterixSymlinksOfSystemFilesOnlyWhenAskedTo) {
  // ntfs-3g's Interix symlink: a system file whose data starts with "IntxLNK\1". ntfs-3g shows
  // it as a symbolic link, Windows as a file; a long one's data lies outside its record, possibly in an
  // extension record away from the system attribute.
  const std::vector<std::uint8_t> magic{'I', 'n', 't', 'x', 'L', 'N', 'K', 1, 't', 0};
  std::vector<std::uint8_t> system(0x48, 0);
  write_u32(system.data() + 0x20, 0x04);
  test::ImageBuilder builder;
  builder.record_count = 128;
  builder.volume_clusters = 300;
  builder.records[64] = RecordBuilder().resident(0x10, system).file_name(5, u"link").resident(0x80, magic).finish();
  builder.records[65] = RecordBuilder().resident(0x10, system).file_name(5, u"long link").resident(0x20, {}).finish();
  builder.records[66] = RecordBuilder(1024, IN_USE, 65).nonresident(0x80, 0, 1000, test::mapping_pairs({{200, 1}})).finish();
  builder.records[67] = RecordBuilder().file_name(5, u"not a system file").resident(0x80, magic).finish();
  builder.records[68] = RecordBuilder().resident(0x10, system).file_name(5, u"system file").resident(0x80, {1, 2}).finish();
  std::vector<std::uint8_t> image = builder.build();
  std::copy(magic.begin(), magic.end(), image.begin() + 200 * 4096);
  MemoryVolume volume(std::move(image));
  auto names = [&](SymlinkForms symlinks) {
    auto tree = scan_mft_volume(volume, "C:\\", symlinks);
    std::vector<std::string> out;
    if (!tree) return std::vector<std::string>{describe(tree.error())};
    for (EntryId id = 2; id < tree->len(); ++id) out.emplace_back(tree->name_of(id));
    return out;
  };
  EXPECT_EQ(names(SymlinkForms::NameSurrogates),
            (std::vector<std::string>{"link", "long link", "not a system file", "system file"}));
  EXPECT_EQ(names(SymlinkForms::NameSurrogatesAndInterix),
            (std::vector<std::string>{"not a system file", "system file"}));
}

// Sets `bytes` at `offset` within the first attribute of `type` of a finished record (header
// fields only, which no stride end reaches).
void patch_attribute(std::vector<std::uint8_t>& record, std::uint32_t type, std::size_t offset, std::uint64_t value,
                     std::size_t width) {
  std::size_t at = read_u16(record.data() + 0x14);
  while (read_u32(record.data() + at) != type) at += read_u32(record.data() + at + 4);
  for (std::size_t i = 0; i < width; ++i) record[at + offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ScanMftVolume, ADamagedMftIsAnErrorRatherThanATreeWithHoles) {
  const std::uint64_t huge = std::uint64_t{1} << 62;
  const std::uint16_t sparse = 0x8000;
  struct Case {
    const char* damage;
    std::map<std::uint64_t, std::vector<std::uint8_t>> records;
    const char* found;  // null: believed
  };
  auto big = [](std::uint64_t size, std::uint64_t allocated, std::uint16_t flags) {
    auto record = RecordBuilder().file_name(5, u"big").nonresident(0x80, 0, size, test::mapping_pairs({{90, 1}})).finish();
    patch_attribute(record, 0x80, 0x28, allocated, 8);
    patch_attribute(record, 0x80, 0x0C, flags, 2);
    return record;
  };
  auto torn = RecordBuilder().file_name(5, u"torn").finish();
  torn[1022] ^= 1;  // the second stride's end no longer matches the update sequence number
  auto overlong = RecordBuilder().file_name(5, u"overlong").resident(0x80, {1, 2}).finish();
  patch_attribute(overlong, 0x80, 0x10, 5000, 4);
  auto folder = [](std::uint64_t parent, const std::u16string& name) {
    return RecordBuilder(1024, IN_USE | DIRECTORY).file_name(parent, name).finish();
  };
  // A file of 300,000 bytes whose record is then bent out of shape: a field of its first
  // attribute of `type` is set to `value`.
  auto bent = [](std::uint32_t type, std::size_t offset, std::uint64_t value, std::size_t width) {
    auto record =
        RecordBuilder().file_name(5, u"big").nonresident(0x80, 0, 300'000, test::mapping_pairs({{20, 74}})).finish();
    patch_attribute(record, 0x80, 0x28, 74 * 4096, 8);
    patch_attribute(record, type, offset, value, width);
    return record;
  };
  const Case cases[] = {
      {"a record in use that is all zeros", {{70, std::vector<std::uint8_t>(1024, 0)}}, "1 damaged record"},
      {"a torn record", {{70, torn}}, "1 damaged record"},
      {"a parent loop",
       {{80, folder(81, u"a")}, {81, folder(80, u"b")}, {82, RecordBuilder().file_name(81, u"c").finish()}},
       "3 names off the tree"},
      {"a file below a file",
       {{80, RecordBuilder().file_name(5, u"f").finish()}, {81, RecordBuilder().file_name(80, u"g").finish()}},
       "1 name off the tree"},
      {"a size beyond its allocation", {{90, big(huge, 4096, 0)}}, "1 impossible size"},
      {"an allocation beyond the volume", {{90, big(huge, huge, 0)}}, "1 impossible size"},
      {"a resident size beyond its record", {{90, overlong}}, "1 impossible size"},
      {"a reparse point without a tag",
       {{90, RecordBuilder().file_name(5, u"r").resident(0xC0, {1, 2}).finish()}},
       "1 damaged record"},
      {"a name whose value runs past its attribute", {{90, bent(0x30, 0x10, 5000, 4)}}, "1 damaged record"},
      {"a name longer than its value", {{90, bent(0x30, 0x58, 200, 1)}}, "1 damaged record"},
      {"a name in no namespace of NTFS", {{90, bent(0x30, 0x59, 7, 1)}}, "1 damaged record"},
      {"a $DATA attribute 0xFFFF bytes long", {{90, bent(0x80, 0x04, 0xFFFF, 4)}}, "1 damaged record"},
      {"a record in use that ends without a name",
       {{90, RecordBuilder().nonresident(0x80, 0, 0, test::mapping_pairs({{20, 1}})).finish()}},
       "1 damaged record"},
      {"two kinds at once",
       {{70, torn}, {80, folder(80, u"self")}, {90, big(huge, 4096, 0)}},
       "1 damaged record, 1 impossible size, 1 name off the tree"},
      {"a sparse file larger than the volume", {{90, big(huge, huge, sparse)}}, nullptr},
      {"the file before it is bent", {{90, bent(0x30, 0x10, 0x48, 4)}}, nullptr},
  };
  for (const Case& c : cases) {
    test::ImageBuilder builder;
    builder.record_count = 128;
    builder.volume_clusters = 100;
    builder.records = c.records;
    MemoryVolume volume(builder.build());
    auto tree = scan_mft_volume(volume, 'C');
    if (c.found == nullptr) {
      EXPECT_TRUE(tree) << c.damage << ": " << describe(tree.error());
    } else {
      ASSERT_FALSE(tree) << c.damage;
      EXPECT_EQ(tree.error().message, c.found) << c.damage;
    }
  }
}

}  // namespace
}  // namespace zds
