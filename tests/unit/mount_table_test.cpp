#include "platform/mount_table.h"

#include <gtest/gtest.h>

namespace zds {
namespace {

// Lines as the kernel writes them: optional fields of any number before the "-", and paths with
// space, tab, line feed and backslash escaped in octal.
const char* const MOUNT_INFO =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "45 22 0:40 / /mnt/win\\040disk rw,relatime shared:7 master:3 - fuse /srv/images/c\\134d.img rw,user_id=0\n"
    "46 22 7:0 / /media/data rw,relatime - fuseblk /dev/loop0 rw,blksize=4096\n"
    "not a mount line\n"
    "47 22 x:0 / /media/bad rw - ntfs3 /dev/sdb1 rw\n"
    "48 22 8:17 / /media/data rw - ntfs3 /dev/sdb1 rw\n"
    "49 22 8:18 / /media/cut rw shared:9\n"
    "50 22 7:0 /sub\\040dir /media/bound rw - fuseblk /dev/loop0 rw\n";

TEST(MountTable, ParsesFieldsUndoesEscapesAndSkipsMalformedLines) {
  const auto table = parse_mount_info(MOUNT_INFO);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[1].mount_id, 45u);
  EXPECT_EQ(table[1].root, "/");
  EXPECT_EQ(table[1].mount_point, "/mnt/win disk");
  EXPECT_EQ(table[1].fs_type, "fuse");
  EXPECT_EQ(table[1].source, "/srv/images/c\\d.img");
  EXPECT_EQ(table[1].dev_major, 0u);
  EXPECT_EQ(table[1].dev_minor, 40u);
  EXPECT_EQ(table[2].fs_type, "fuseblk");
  EXPECT_EQ(table[2].dev_major, 7u);
  EXPECT_EQ(table[4].root, "/sub dir");
}

// Only a folder reached through the mount itself, on its device, at a mount showing the whole
// file system, is the root of the volume.
TEST(MountTable, AFolderIsTheRootOfAWholeMountOnlyThroughThatMount) {
  const auto table = parse_mount_info(MOUNT_INFO);
  const MountEntry& whole = table[2];  // 46 7:0 /
  const MountEntry& bound = table[4];  // 50 7:0 /sub dir
  EXPECT_TRUE(is_root_of_whole_mount(whole, {46, 7, 0}));
  EXPECT_FALSE(is_root_of_whole_mount(bound, {50, 7, 0}));   // a bind mount of a subfolder
  EXPECT_FALSE(is_root_of_whole_mount(whole, {22, 8, 1}));   // hidden: the folder is on another mount
  EXPECT_FALSE(is_root_of_whole_mount(whole, {46, 0, 41}));  // another device's file system
  EXPECT_FALSE(is_root_of_whole_mount(whole, {47, 7, 0}));   // the same device through another mount
}

TEST(MountTable, FindsTheTopmostMountOnExactlyThatFolder) {
  const auto table = parse_mount_info(MOUNT_INFO);
  struct Case {
    const char* folder;
    const char* fs_type;  // null: no mount there
  };
  const Case cases[] = {
      {"/media/data", "ntfs3"},  // mounted over the fuseblk mount: the later line is on top
      {"/mnt/win disk", "fuse"},
      {"/mnt/win disk/sub", nullptr},  // a folder below a mount point is not one
      {"/mnt/win", nullptr},
      {"/media/bad", nullptr},  // its line did not parse
      {"/", "ext4"},
  };
  for (const Case& c : cases) {
    const auto found = find_mount(table, c.folder);
    if (c.fs_type == nullptr) {
      EXPECT_FALSE(found) << c.folder;
    } else {
      ASSERT_TRUE(found) << c.folder;
      EXPECT_EQ(found->fs_type, c.fs_type) << c.folder;
    }
  }
}

TEST(MountTable, AnEscapeCutShortStaysAsWritten) {
  const auto table = parse_mount_info("1 1 0:1 / /a\\04 rw - tmpfs none rw\n1 1 0:1 / /b\\ rw - tmpfs x\\ rw");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].mount_point, "/a\\04");
  EXPECT_EQ(table[1].source, "x\\");
}

}  // namespace
}  // namespace zds
