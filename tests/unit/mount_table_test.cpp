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

// Which mount points a walk enters. The table holds the root file system (a container's, shown
// from a folder of its disk), a store mounted onto itself and remounted (NixOS), that store bound
// again onto itself, a bind of a subfolder elsewhere, a bind of the whole disk at a folder of
// the same name in another place, a tmpfs and the kernel's own; then stacks of mounts at one
// folder.
const char* const WALKED_MOUNTS =
    "20 1 8:1 /var/lib/root / rw - ext4 /dev/sda1 rw\n"
    "30 20 8:1 /var/lib/root/nix/store /nix/store ro - ext4 /dev/sda1 rw\n"
    "31 30 8:1 /var/lib/root/nix/store /nix/store ro - ext4 /dev/sda1 rw\n"
    "32 20 8:1 /var/lib/root/nix/store/pkg /srv/pkg rw - ext4 /dev/sda1 rw\n"
    "33 20 8:1 /var/lib/root/other /home/other rw - ext4 /dev/sda1 rw\n"
    "34 20 0:50 / /tmp rw - tmpfs tmpfs rw\n"
    "35 34 0:50 /x /tmp/x rw - tmpfs tmpfs rw\n"
    "36 20 0:51 /x /tmp2/x rw - tmpfs tmpfs rw\n"
    "37 20 0:5 / /proc rw - proc proc rw\n"
    "38 20 0:6 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "40 20 0:52 / /srv/store rw - tmpfs x rw\n"
    "41 40 0:52 / /srv/store rw - tmpfs x rw\n"
    "42 20 8:1 /var/lib/root/srv/a /srv/b rw - ext4 /dev/sda1 rw\n"
    "43 42 8:1 /var/lib/root/srv/a /srv/b rw - ext4 /dev/sda1 rw\n"
    "44 20 0:5 / /srv/p rw - proc proc rw\n"
    "45 44 0:5 / /srv/p rw - proc proc rw\n"
    "46 40 8:1 /var/lib/root/srv/store /srv/store rw - ext4 /dev/sda1 rw\n";

TEST(MountTable, AWalkEntersAMountOfTheVeryFolderItCoversAndOthersOnlyWhenCrossing) {
  const auto table = parse_mount_info(WALKED_MOUNTS);
  struct Case {
    std::uint64_t mount_id;
    bool entered;
    bool entered_crossing;
  };
  const Case cases[] = {
      {30, true, true},                        // /nix/store onto itself
      {31, true, true},                        // and once more on top
      {32, false, true},                       // a subfolder shown elsewhere
      {33, false, true},                       // another folder of the same disk
      {34, false, true},                       // another file system
      {35, true, true},                        // /tmp/x of the tmpfs onto itself
      {36, false, true},                       // /x of another tmpfs at a folder named x
      {37, false, false},                      // the kernel's own
      {38, false, false}, {99, false, false},  // not in the table
      // A folder bound onto itself on top of another mount shows what that mount does: a tmpfs,
      // a sibling folder, the kernel's own.
      {41, false, true},
      {43, false, true},
      {45, false, false},
      // The folder the tmpfs hid, bound back over it: what lies there without the stack.
      {46, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enters_mount(table, c.mount_id, false), c.entered) << c.mount_id;
    EXPECT_EQ(enters_mount(table, c.mount_id, true), c.entered_crossing) << c.mount_id;
  }
}

TEST(MountTable, APathThroughAProcesssRootIsDescribedByThatProcesssTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/data", "/proc/self/mountinfo"},
      {"/proc/42/root", "/proc/42/mountinfo"},
      {"/proc/42/root/srv/data", "/proc/42/mountinfo"},
      {"//proc/./42//root/", "//proc/./42/mountinfo"},
      {"/proc/42/root/proc/7/root/x", "/proc/42/root/proc/7/mountinfo"},
      {"/proc/self/root/x", "/proc/self/mountinfo"},  // this process's own
      {"/proc/42/cwd/x", "/proc/self/mountinfo"},
      {"/backup/proc/42/rootfs", "/proc/self/mountinfo"},
  };
  for (const auto& [path, file] : cases) EXPECT_EQ(mount_info_file_for(path), file) << path;
}

TEST(MountTable, FindsMountsStrictlyBelowAFolder) {
  const auto table = parse_mount_info(WALKED_MOUNTS);
  EXPECT_TRUE(has_mount_below(table, "/"));
  EXPECT_TRUE(has_mount_below(table, "/tmp"));
  EXPECT_TRUE(has_mount_below(table, "/sys"));
  EXPECT_FALSE(has_mount_below(table, "/tmp/x"));  // the mount at the folder itself is not below it
  EXPECT_FALSE(has_mount_below(table, "/tm"));     // /tmp is not below /tm
  EXPECT_TRUE(has_mount_below(table, "/home"));
  EXPECT_FALSE(has_mount_below(table, "/home/o"));  // nor /home/other below /home/o
  EXPECT_FALSE(has_mount_below(table, "/home/other"));
}

}  // namespace
}  // namespace zds
