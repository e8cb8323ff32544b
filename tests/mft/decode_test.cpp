// What one record contributes to the record table: names, links, sizes, times, extensions.
#include <gtest/gtest.h>

#include "ntfs_builder.h"
#include "platform/file_time.h"
#include "scanner/mft/decode.h"

namespace zds {
namespace {

using test::RecordBuilder;

// Records 0..127 all in use except those listed as free.
struct TableFixture {
  MftBitmap bitmap;
  MftRecordTable table;
  // Clears one bit per free record: record 40 is bit 0 of byte 5, so that byte becomes 0xFE. The
  // 16 bytes hold exactly the 128 bits given to from_bytes.
  explicit TableFixture(std::initializer_list<std::uint64_t> free = {}) {
    std::vector<std::uint8_t> bytes(16, 0xFF);
    for (const std::uint64_t r : free) bytes[r / 8] &= static_cast<std::uint8_t>(~(1u << (r % 8)));
    bitmap = MftBitmap::from_bytes(bytes, 128);
    // The table has one slot per record in use, not per record. With one record free there are 127
    // slots for 128 records, so a record number must go through slot() before it indexes a column.
    table = MftRecordTable::with_slots(static_cast<std::uint32_t>(bitmap.in_use_count));
  }
  // Handed to each decode_record call and empty by default. A test that needs it must fill it
  // before its first decode.
  std::vector<std::uint64_t> mft_extensions;
  // Takes the record by value, so decoding works on its own copy and the const bytes of a test
  // case can be passed in.
  void decode(std::uint64_t record_number, std::vector<std::uint8_t> record) {
    decode_record(record, record_number, bitmap, table, mft_extensions);
  }
  std::uint32_t slot(std::uint64_t record) const { return bitmap.dense_index(record); }
  // All names share one buffer, and a slot holds only a start and a length in it.
  std::string name(std::uint64_t record) const {
    const std::uint32_t s = slot(record);
    return table.name_buffer.substr(table.name_start[s], table.name_length[s]);
  }
  // The index is a position in the list of links, not a slot.
  std::string link_name(std::size_t i) const {
    return table.name_buffer.substr(table.links[i].name_start, table.links[i].name_length);
  }
};

TEST(DecodeRecord, ChoosesThePrimaryNameByNameSpace) {
  struct Name {
    std::uint64_t parent;
    std::u16string text;
    std::uint8_t space;
  };
  struct Case {
    const char* what;
    std::vector<Name> names;
    std::string primary;
    std::uint32_t parent;
    // Expected links in the order their names appear in the record. A DOS name beside a Win32 name
    // is not one of them, whichever comes first.
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"Win32 then DOS", {{5, u"Long name.txt", test::WIN32_NAME}, {5, u"LONGNA~1.TXT", test::DOS_NAME}},
       "Long name.txt", 5, {}},
      {"DOS then Win32", {{5, u"LONGNA~1.TXT", test::DOS_NAME}, {5, u"Long name.txt", test::WIN32_NAME}},
       "Long name.txt", 5, {}},
      {"a DOS name alone is kept", {{7, u"ONLY~1", test::DOS_NAME}}, "ONLY~1", 7, {}},
      {"a name valid in both spaces", {{5, u"short.txt", test::WIN32_AND_DOS}}, "short.txt", 5, {}},
      {"a second Win32 name elsewhere is a hard link", {{5, u"a.txt", test::WIN32_NAME}, {40, u"b.txt", test::WIN32_NAME}},
       "a.txt", 5, {"b.txt"}},
      {"a POSIX name after a Win32 name is a link", {{5, u"Big", test::WIN32_NAME}, {5, u"big", test::POSIX_NAME}},
       "Big", 5, {"big"}},
      {"non-ASCII and an unpaired surrogate",
       {{5, std::u16string(u"d\u00E9j\u00E0 \U0001F600") + char16_t(0xD800), test::POSIX_NAME}},
       "d\u00E9j\u00E0 \U0001F600\uFFFD", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case keeps the links and the name buffer empty at the start, so link
    // indexes count from 0.
    TableFixture f;
    RecordBuilder record;
    for (const Name& n : c.names) record.file_name(n.parent, n.text, n.space);
    f.decode(30, record.finish());
    EXPECT_EQ(f.name(30), c.primary);
    EXPECT_EQ(f.table.parent_record[f.slot(30)], c.parent);
    // Must be an ASSERT: with fewer links than expected, the loop below would index past the end.
    ASSERT_EQ(f.table.links.size(), c.links.size());
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(f.link_name(i), c.links[i]);
      EXPECT_EQ(f.table.links[i].dense, f.slot(30));
    }
  }
}

TEST(DecodeRecord, TakesTheSizeOfTheUnnamedDataOnly) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> record;
    std::uint64_t size;
  };
  // One run list serves sizes from 99 to 1 << 40, so the expected size can only come from the
  // attribute's size field, not from its runs.
  const std::vector<std::uint8_t> pairs = test::mapping_pairs({{1000, 300}});
  const Case cases[] = {
      {"resident", RecordBuilder().file_name(5, u"r").resident(0x80, std::vector<std::uint8_t>(700, 1)).finish(), 700},
      {"non-resident", RecordBuilder().file_name(5, u"n").nonresident(0x80, 0, 1'234'567, pairs).finish(), 1'234'567},
      {"a large named stream changes nothing",
       RecordBuilder().resident(0x80, {1, 2, 3}).nonresident(0x80, 0, 1ull << 40, pairs, u"Zone.Identifier").finish(), 3},
      {"only the extent at VCN 0 carries the size",
       RecordBuilder().nonresident(0x80, 0, 5000, pairs).nonresident(0x80, 64, 99, pairs).finish(), 5000},
      {"no $DATA at all", RecordBuilder().file_name(5, u"d").finish(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f;
    f.decode(20, c.record);
    EXPECT_EQ(f.table.data_size[f.slot(20)], c.size);
  }
}

TEST(DecodeRecord, ConvertsModificationTimesExactly) {
  struct Case {
    std::uint64_t file_time;
    std::int64_t seconds;
  };
  // File times count 100 ns ticks from 1601, so a raw 0 is a real time, 11,644,473,600 seconds
  // before 1970, and not a missing one. 4,294,967,296 is 2^32, which would become 0 if the seconds
  // were cut to 32 bits. All bits set gives NO_TIME.
  for (const Case c : {Case{test::file_time(1'700'000'000), 1'700'000'000}, Case{test::file_time(0), 0},
                       Case{test::file_time(-1), -1}, Case{0, -11'644'473'600},
                       Case{test::file_time(4'294'967'296), 4'294'967'296}, Case{~0ull, NO_TIME}}) {
    SCOPED_TRACE(c.file_time);
    TableFixture f;
    f.decode(20, RecordBuilder().standard_information(c.file_time).finish());
    EXPECT_EQ(f.table.mtime[f.slot(20)], c.seconds);
  }
  // A record without its standard information gives no time.
  TableFixture f;
  f.decode(20, RecordBuilder().finish());
  EXPECT_EQ(f.table.mtime[f.slot(20)], NO_TIME);
}

TEST(DecodeRecord, FoldsExtensionRecordsIntoTheirBase) {
  TableFixture f({40});
  // Record 30 is a directory whose second name sits in extension record 31.
  f.decode(30, RecordBuilder(1024, test::IN_USE | test::DIRECTORY).file_name(5, u"dir").finish());
  // The third builder argument is the base record, so both attributes land in record 30's slot.
  // That slot already has the primary name "dir", which makes "other" a link, and the two resident
  // bytes become its size.
  f.decode(31, RecordBuilder(1024, test::IN_USE, 30).file_name(9, u"other").resident(0x80, {1, 2}).finish());
  EXPECT_EQ(f.table.is_dir[f.slot(30)], 1);
  EXPECT_EQ(f.table.data_size[f.slot(30)], 2u);
  ASSERT_EQ(f.table.links.size(), 1u);
  EXPECT_EQ(f.table.links[0].dense, f.slot(30));
  // The extension's own slot stays untouched, and an extension never marks a directory.
  EXPECT_EQ(f.table.name_space[f.slot(31)], NO_NAME);
  // Record 33 itself is never decoded, so only this extension could have set its directory flag.
  f.decode(32, RecordBuilder(1024, test::IN_USE | test::DIRECTORY, 33).finish());
  EXPECT_EQ(f.table.is_dir[f.slot(33)], 0);

  // The extension of a free base record is skipped entirely.
  const MftRecordTable before = f.table;
  // Record 41 is in use, but its base 40 is free and so has no slot to receive the name or the
  // size. The comparison is with a copy because earlier decodes already left a link and two names
  // in the table.
  f.decode(41, RecordBuilder(1024, test::IN_USE, 40).file_name(5, u"orphan").resident(0x80, {1}).finish());
  EXPECT_EQ(f.table.links.size(), before.links.size());
  EXPECT_EQ(f.table.name_buffer, before.name_buffer);
}

TEST(DecodeRecord, FoldsTheMftsOwnExtensionRecordsIntoRecordZero) {
  // On a fragmented MFT, $MFT's name and its later extents move to extension records whose base
  // reference is record 0 (only the sequence number is set), which reads like a base record's.
  const std::uint64_t base_zero = std::uint64_t{1} << 48;
  const std::vector<std::uint8_t> pairs = test::mapping_pairs({{900, 40}});
  TableFixture f;
  // A file reference keeps the record number in its low 48 bits and the sequence number above
  // them, so base_zero is record 0 with sequence 1. The record number alone cannot tell an
  // extension of record 0 from a base record, so this list decides: 15 and 16 are folded, 17 is
  // not.
  f.mft_extensions = {15, 16};
  f.decode(0, RecordBuilder(1024, test::IN_USE).nonresident(0x80, 0, 14'000'000, pairs).finish());
  // This extent starts at VCN 3343 and carries size 0, which must not replace the 14,000,000 taken
  // from the extent at VCN 0. Its directory flag must not reach record 0 either.
  f.decode(15,
           RecordBuilder(1024, test::IN_USE | test::DIRECTORY, base_zero).nonresident(0x80, 3343, 0, pairs).finish());
  // Record 0 has no name yet, so the one from this extension becomes its primary name and not a
  // link.
  f.decode(16, RecordBuilder(1024, test::IN_USE, base_zero).file_name(5, u"$MFT").finish());
  f.decode(17, RecordBuilder(1024, test::IN_USE, base_zero).file_name(5, u"not listed").finish());
  EXPECT_EQ(f.name(0), "$MFT");
  EXPECT_EQ(f.table.parent_record[f.slot(0)], 5u);
  EXPECT_EQ(f.table.data_size[f.slot(0)], 14'000'000u);
  EXPECT_EQ(f.table.is_dir[f.slot(0)], 0);
  EXPECT_EQ(f.table.name_space[f.slot(15)], NO_NAME);
  EXPECT_EQ(f.table.name_space[f.slot(16)], NO_NAME);
  EXPECT_EQ(f.name(17), "not listed") << "a record the list does not name is its own base record";
}

TEST(DecodeRecord, SkipsFreeAndDamagedRecordsCountingTheDamaged) {
  TableFixture f({50});
  // The record's own header says it is in use, but the bitmap says it is free, and that is enough
  // to skip it without counting damage.
  f.decode(50, RecordBuilder().file_name(5, u"free in the bitmap").finish());
  f.decode(51, RecordBuilder(1024, 0).file_name(5, u"in-use flag clear").finish());
  std::vector<std::uint8_t> torn = RecordBuilder().file_name(5, u"torn write").finish();
  // The last two bytes of each 512-byte sector must match the update sequence number in the record
  // header. Byte 1022 begins that pair in the second sector, so one flipped bit makes the fixup
  // fail.
  torn[1022] ^= 1;
  f.decode(52, torn);
  EXPECT_TRUE(f.table.name_buffer.empty());
  EXPECT_EQ(f.table.damage.undecodable_records, 1u) << "only the torn record was in use and unreadable";
  // Attributes too short for their fields are skipped, not read past.
  std::vector<std::uint8_t> tiny_name(0x18 + 0x40, 0);  // a $FILE_NAME value of 64 bytes
  // Builds a resident attribute header by hand: type 0x30, total length 0x58, value length 0x40
  // and value offset 0x18. The fixed part of a $FILE_NAME value takes 66 bytes, so 64 end just
  // before the name's length and name space.
  write_u32(tiny_name.data(), 0x30);
  write_u32(tiny_name.data() + 4, static_cast<std::uint32_t>(tiny_name.size()));
  write_u32(tiny_name.data() + 0x10, 0x40);
  write_u16(tiny_name.data() + 0x14, 0x18);
  f.decode(53, RecordBuilder().raw(tiny_name).finish());
  EXPECT_EQ(f.table.damage.malformed_records, 1u);
  // A record in use without any name is lost with all below it: counted once every record is
  // decoded, since an extension record may still bring the name. NTFS's reserved records have
  // none, and the malformed record above counts once.
  f.decode(54, RecordBuilder().resident(0x80, {1, 2, 3}).finish());
  f.decode(13, RecordBuilder().resident(0x80, {}).finish());
  f.decode(55, RecordBuilder().resident(0x80, {1}).finish());
  f.decode(56, RecordBuilder(1024, test::IN_USE, 55).file_name(5, u"from an extension").finish());
  // Has to follow the last decode: run before record 56, it would also count 55. Only 54 counts,
  // since 13 is reserved, 53 is already counted as malformed and 56 is an extension. Slots that
  // were never decoded have no name either, yet they add nothing.
  count_nameless_records(f.table);
  EXPECT_EQ(f.table.damage.nameless_records, 1u);
  for (const std::uint64_t r : {13u, 53u, 54u}) EXPECT_EQ(f.table.name_space[f.slot(r)], NO_NAME) << r;
  EXPECT_EQ(f.name(55), "from an extension");
}

}  // namespace
}  // namespace zds
