/*
 * Builds small folder trees in memory and checks which folders find_reclaimable reports, under
 * which rule, and with how many bytes and files. A Fixture fills a ScanResult, finalizes it, and
 * serves the beginnings of files from a map, so the disk is not touched. The path given to
 * scan_place is separate from the tree, which lets one set of entries be judged as a system root,
 * a mounted volume or a Windows drive. Contents are keyed by entry id, so they are set after the
 * Fixture is built and before find is called.
 */
#include "insights/reclaimable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zds {
namespace {

// A fixed clock in seconds, so results do not depend on the day the tests run. It fits in the 32
// bits that a modified time is cast to.
constexpr std::uint64_t NOW = 2'000'000'000;
constexpr std::uint32_t DAY = 86'400;

// A tree built in path order from lines "path size [days-old]"; a path ending in '/' is a folder.
// File contents for the tag reader are given by path.
struct Fixture {
  ScanResult scan;
  // Keyed by relative path without the trailing slash; the empty path is the scanned root, id 0.
  std::map<std::string, EntryId> ids;
  // A file with no entry here is unreadable, whatever size the tree gives it. Sizes and contents
  // are not tied to each other.
  std::map<EntryId, std::string> contents;

  // A parent folder has to be listed before what it holds, because ids.at throws for a path not
  // added yet. A path must not be empty, since back() is called on it.
  Fixture(std::string root, const std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>>& entries) {
    scan.tree.add_entry(NO_PARENT, root, 0, 0, FOLDER);
    ids[""] = 0;
    for (const auto& [path, size, age_days] : entries) {
      const bool folder = path.back() == '/';
      const std::string clean = folder ? path.substr(0, path.size() - 1) : path;
      const std::size_t slash = clean.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : clean.substr(0, slash);
      const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
      // Eleven days, for example, give 2,000,000,000 - 11 * 86,400 = 1,999,049,600. The product is
      // taken in 64 bits, so a large age cannot wrap before the subtraction.
      const std::uint32_t modified = static_cast<std::uint32_t>(NOW - std::uint64_t{age_days} * DAY);
      ids[clean] = scan.tree.add_entry(ids.at(parent), name, size, modified, folder ? FOLDER : 0);
    }
    // Ages are measured against the scan's start, so it has to be the same NOW the modified times
    // were counted back from. Finalizing comes last, once the tree holds all its entries.
    scan.provenance.started_at = NOW;
    finalize_scan(scan);
  }

  ReclaimReport find(ScanPlace place, const DuplicateReport* duplicates = nullptr) const {
    ReclaimInputs inputs{scan, std::move(place)};
    inputs.duplicates = duplicates;
    inputs.read_context = this;
    // The lambda captures nothing and reaches the fixture through the context pointer set above.
    inputs.read_start = [](const EntryTree&, EntryId file, std::size_t count,
                           const void* context) -> std::optional<std::string> {
      const auto& self = *static_cast<const Fixture*>(context);
      const auto it = self.contents.find(file);
      if (it == self.contents.end()) return std::nullopt;  // unreadable
      // A file shorter than count gives what it has, so tags/short comes back as ten bytes and not
      // as a failed read.
      return it->second.substr(0, count);
    };
    return find_reclaimable(inputs);
  }

  // The full path of an entry, joined as the system joins it.
  std::string path(const std::string& relative) const { return scan.tree.raw_path_of(ids.at(relative)); }

  // "rule path bytes files" for every match, in order.
  std::vector<std::string> rows(const ReclaimReport& report) const {
    std::vector<std::string> out;
    for (const ReclaimMatch& m : report.matches) {
      std::string path;
      // Finds the path backwards from the id. The root's path is empty, so a match on the scanned
      // folder itself prints two spaces in a row, as in "temp  11 2".
      for (const auto& [p, id] : ids) {
        if (id == m.folder) path = p;
      }
      out.push_back(std::string(rule_name(m.rule)) + " " + path + " " + std::to_string(m.bytes) + " " +
                    std::to_string(m.files));
    }
    return out;
  }
};

// Text follows the signature, so the tag can only match if its beginning is compared and not the
// whole file.
const std::string SIGNED = std::string(CACHEDIR_TAG_SIGNATURE) + "\n# a cache\n";

// The proof differs by kind: node_modules, target, obj, .gradle and build have a project file
// beside them, cm is matched by the CMakeCache.txt inside it, and __pycache__ has nothing beside
// it. The project file may be added after the folder, as package.json is here, so the order of
// entries must not matter. Downloads matches no rule despite its size.
TEST(Reclaimable, ProjectOutputsNeedTheirProjectFileAndNestedMatchesCountOnce) {
  Fixture f("/home/ann/src", {{"web/", 0, 0},
                              {"web/node_modules/", 0, 0},
                              {"web/node_modules/x.js", 100, 0},
                              {"web/node_modules/.cache/", 0, 0},  // a tagged cache inside: counted once, not listed
                              {"web/node_modules/.cache/CACHEDIR.TAG", 60, 0},
                              {"web/node_modules/.cache/blob", 1000, 0},
                              {"web/package.json", 5, 0},
                              {"lone/", 0, 0},
                              {"lone/node_modules/", 0, 0},  // no package.json beside it
                              {"lone/node_modules/y.js", 7, 0},
                              {"lone/target/", 0, 0},  // no Cargo.toml beside it
                              {"lone/target/z", 9, 0},
                              {"rust/", 0, 0},
                              {"rust/Cargo.toml", 1, 0},
                              {"rust/target/", 0, 0},
                              {"rust/target/app", 300, 0},
                              {"cm/", 0, 0},
                              {"cm/CMakeCache.txt", 20, 0},
                              {"cm/a.o", 30, 0},
                              {"g/", 0, 0},
                              {"g/.gradle/", 0, 0},
                              {"g/.gradle/c", 3, 0},
                              {"g/build/", 0, 0},
                              {"g/build/out.jar", 40, 0},
                              {"g/build.gradle.kts", 1, 0},
                              {"cs/", 0, 0},
                              {"cs/A.Rather.Long.Project.Name.csproj", 1, 0},
                              {"cs/obj/", 0, 0},
                              {"cs/obj/a.dll", 50, 0},
                              {"py/", 0, 0},
                              {"py/__pycache__/", 0, 0},
                              {"py/__pycache__/m.pyc", 11, 0},
                              {"tags/", 0, 0},
                              {"tags/good/", 0, 0},
                              {"tags/good/CACHEDIR.TAG", 60, 0},
                              {"tags/good/d", 500, 0},
                              {"tags/bad/", 0, 0},  // a tag without the signature
                              {"tags/bad/CACHEDIR.TAG", 60, 0},
                              {"tags/bad/d", 600, 0},
                              {"tags/unread/", 0, 0},  // a tag that cannot be read
                              {"tags/unread/CACHEDIR.TAG", 60, 0},
                              {"tags/short/", 0, 0},  // shorter than the signature
                              {"tags/short/CACHEDIR.TAG", 10, 0},
                              {"Downloads/", 0, 0},
                              {"Downloads/big.iso", 9000, 0}});
  f.contents[f.ids.at("web/node_modules/.cache/CACHEDIR.TAG")] = SIGNED;
  f.contents[f.ids.at("tags/good/CACHEDIR.TAG")] = SIGNED;
  // Ends in 56 where the standard cache directory tag ends in 55, so comparing only the word
  // "Signature:" or most of the digits would wrongly accept it.
  f.contents[f.ids.at("tags/bad/CACHEDIR.TAG")] = "Signature: 8a477f597d28d172789f06886806bc56\n";
  f.contents[f.ids.at("tags/short/CACHEDIR.TAG")] = "Signature:";
  // The three flags say, in order, whether the scanned folder is a volume's root, whether the path
  // is a Windows path, and whether letter case is folded.
  const ReclaimReport report = f.find(scan_place("/home/ann/src", false, false, false));
  // In the order the entries were added (their ids).
  EXPECT_EQ(f.rows(report), (std::vector<std::string>{
                                "build-output web/node_modules 1160 3",
                                "build-output rust/target 300 1",
                                "build-output cm 50 2",
                                "build-output g/.gradle 3 1",
                                "build-output g/build 40 1",
                                "build-output cs/obj 50 1",
                                "build-output py/__pycache__ 11 1",
                                "cache-tag tags/good 560 2",
                            }));
  const auto& build = report.rules[static_cast<std::size_t>(ReclaimRule::BuildOutput)];
  // The seven folders add up to 1614 bytes, of which web/node_modules brings 100 + 60 + 1000 =
  // 1160. If the tagged .cache inside it were listed too, its 1060 bytes would count twice.
  EXPECT_EQ(build.bytes, 50u + 3 + 40 + 50 + 11 + 300 + 1160);
  EXPECT_EQ(build.folders, 7u);
  EXPECT_EQ(report.bytes, build.bytes + 560);
  // The evidence of a build output is the project file that proved it, as a full path.
  EXPECT_EQ(report.matches.front().evidence, f.path("web/package.json"));
}

// The ages bracket the limits. In tmp the files of 11 and 40 days give 100 + 300 = 400 bytes and
// the one of 1 day is left out; AppData's Temp takes 8 days but not 6; var/tmp takes 31 but not
// 20, so its limit is longer. In the apt archives only a.deb counts: the empty lock and the
// package under partial are left out, which gives 400 bytes in 1 file.
TEST(Reclaimable, FixedLocationsMatchOnlyAtAVolumesRootAndTempFilesOnlyWhenOld) {
  // root_is_volume is passed in because a path such as /mnt/disk does not show by itself that a
  // volume is mounted there.
  struct Case {
    const char* name;
    std::string root;
    bool root_is_volume;
    bool windows;
    std::vector<std::string> rows;
  };
  // One tree seen from several places: from a system's root, from a mounted volume, from a
  // folder that is neither (where nothing fixed matches), and as a Windows drive. The Windows
  // locations are specific enough to hold on a Linux system too (a Windows disk mounted there).
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>> entries = {
      {"$RECYCLE.BIN/", 0, 0},
      {"$RECYCLE.BIN/S-1-5/", 0, 0},
      {"$RECYCLE.BIN/S-1-5/$R1.doc", 70, 0},
      {".Trash-1000/", 0, 0},
      {".Trash-1000/files/", 0, 0},
      {".Trash-1000/files/a", 80, 0},
      {".Trash-x/", 0, 0},  // not a user's number
      {".Trash-x/a", 1, 0},
      {"Downloads/", 0, 0},
      {"Downloads/old.iso", 900, 400},
      {"home/", 0, 0},
      {"home/ann/", 0, 0},
      {"home/ann/.local/", 0, 0},
      {"home/ann/.local/share/", 0, 0},
      {"home/ann/.local/share/Trash/", 0, 0},
      {"home/ann/.local/share/Trash/f", 90, 0},
      {"home/ann/.cache/", 0, 0},
      {"home/ann/.cache/pip/", 0, 0},
      {"home/ann/.cache/pip/w", 25, 0},
      {"tmp/", 0, 0},
      {"tmp/old", 100, 11},
      {"tmp/new", 200, 1},
      {"tmp/deep/", 0, 0},
      {"tmp/deep/older", 300, 40},
      {"Users/", 0, 0},
      {"Users/ann/", 0, 0},
      {"Users/ann/AppData/", 0, 0},
      {"Users/ann/AppData/Local/", 0, 0},
      {"Users/ann/AppData/Local/Temp/", 0, 0},
      {"Users/ann/AppData/Local/Temp/t1", 10, 8},
      {"Users/ann/AppData/Local/Temp/t2", 20, 6},
      {"var/", 0, 0},
      {"var/cache/", 0, 0},
      {"var/cache/apt/", 0, 0},
      {"var/cache/apt/archives/", 0, 0},
      {"var/cache/apt/archives/a.deb", 400, 0},
      {"var/cache/apt/archives/lock", 0, 0},
      {"var/cache/apt/archives/partial/", 0, 0},
      {"var/cache/apt/archives/partial/b.deb", 5, 0},
      {"var/tmp/", 0, 0},
      {"var/tmp/v20", 30, 20},
      {"var/tmp/v31", 40, 31},
      {"WINDOWS/", 0, 0},
      {"WINDOWS/softwaredistribution/", 0, 0},
      {"WINDOWS/softwaredistribution/download/", 0, 0},
      {"WINDOWS/softwaredistribution/download/kb.cab", 600, 0},
      {"WINDOWS/TEMP/", 0, 0},
      {"WINDOWS/TEMP/w", 50, 9},
      {"windows.old/", 0, 0},
      {"windows.old/x", 700, 0},
  };
  // These are found below a home folder and do not depend on a volume's root, so they match even
  // under /srv/x, where tmp, var and .Trash-1000 do not.
  const std::vector<std::string> everywhere = {"trash home/ann/.local/share/Trash 90 1",
                                               "package-cache home/ann/.cache/pip 25 1"};
  // The path "/" is a volume's root without the flag, while /mnt/disk needs it; both then give the
  // same rows. WINDOWS and windows.old are absent because case is not folded here.
  const std::vector<Case> cases = {
      {"linux system root",
       "/",
       false,
       false,
       {"trash .Trash-1000 80 1", "trash home/ann/.local/share/Trash 90 1", "package-cache home/ann/.cache/pip 25 1",
        "temp tmp 400 2", "temp Users/ann/AppData/Local/Temp 10 1", "package-cache var/cache/apt/archives 400 1",
        "temp var/tmp 40 1"}},
      {"a folder that is no volume root", "/srv/x", false, false, everywhere},
      {"a mounted volume",
       "/mnt/disk",
       true,
       false,
       {"trash .Trash-1000 80 1", "trash home/ann/.local/share/Trash 90 1", "package-cache home/ann/.cache/pip 25 1",
        "temp tmp 400 2", "temp Users/ann/AppData/Local/Temp 10 1", "package-cache var/cache/apt/archives 400 1",
        "temp var/tmp 40 1"}},
  };
  for (const Case& c : cases) {
    Fixture f(c.root, entries);
    EXPECT_EQ(f.rows(f.find(scan_place(c.root, c.root_is_volume, c.windows, false))), c.rows) << c.name;
  }
  // A Windows drive, names in any case: the Windows locations match, the Linux ones do not.
  Fixture f("D:\\", entries);
  // The place gets the long form of the path while the tree's root is plain D:\. The volume flag
  // stays false: no name is left after the drive, so the scanned folder is the volume's root
  // anyway.
  EXPECT_EQ(f.rows(f.find(scan_place("\\\\?\\D:\\", false, true, true))),
            (std::vector<std::string>{"trash $RECYCLE.BIN 70 1", "temp Users/ann/AppData/Local/Temp 10 1",
                                      "package-cache WINDOWS/softwaredistribution/download 600 1",
                                      "temp WINDOWS/TEMP 50 1", "old-windows windows.old 700 1"}));
  // Without folding case only the names spelt as Windows spells them match.
  EXPECT_EQ(f.rows(f.find(scan_place("\\\\?\\D:\\", false, true, false))),
            (std::vector<std::string>{"temp Users/ann/AppData/Local/Temp 10 1"}));
}

// The fixed location lies at or above the scanned folder, known only from the path given to
// scan_place, so the match falls on the root entry.
TEST(Reclaimable, AScannedFolderInsideAFixedLocationIsJudgedByIt) {
  // Outside node_modules the old files are "old" with 10 bytes and package.json with 1, hence 11
  // bytes in 2 files. The file m is 50 days old as well, but its 30 bytes belong to the build
  // output.
  Fixture temp("/tmp/proj", {{"old", 10, 12},
                             {"new", 20, 2},
                             {"sub/", 0, 0},
                             {"sub/node_modules/", 0, 0},
                             {"sub/package.json", 1, 40},
                             {"sub/node_modules/m", 30, 50}});
  // The node_modules inside counts as a build output, not again as old files.
  EXPECT_EQ(temp.rows(temp.find(scan_place("/tmp/proj", false, false, false))),
            (std::vector<std::string>{"temp  11 2", "build-output sub/node_modules 30 1"}));
  // Trash has no age limit: this file was modified at NOW and still counts.
  Fixture trash("/home/ann/.local/share/Trash/files", {{"a", 5, 0}});
  const ReclaimReport report = trash.find(scan_place("/home/ann/.local/share/Trash/files", false, false, false));
  EXPECT_EQ(trash.rows(report), (std::vector<std::string>{"trash  5 1"}));
  // The evidence is the location's general form with ~ for the home folder, not the path of an
  // entry in the tree.
  EXPECT_EQ(report.matches[0].evidence, "~/.local/share/Trash");
}

TEST(Reclaimable, ScanPlaceFindsTheNamesBelowTheVolume) {
  EXPECT_EQ(scan_place("/var/cache", false, false, false).names, (std::vector<std::string>{"var", "cache"}));
  // A volume root is given as the number of names above it: 0 is the system's root, and 2 is the
  // scanned folder itself, after var and cache.
  EXPECT_EQ(scan_place("/var/cache", true, false, false).volume_roots, (std::vector<std::size_t>{0, 2}));
  // The system's root and the scanned folder are the same here, so 0 is listed once.
  EXPECT_EQ(scan_place("/", true, false, false).volume_roots, (std::vector<std::size_t>{0}));
  EXPECT_EQ(scan_place("\\\\?\\C:\\Windows", false, true, true).names, (std::vector<std::string>{"Windows"}));
  // On a network share the volume is the server and the share together, so neither is among the
  // names.
  EXPECT_EQ(scan_place("\\\\?\\UNC\\srv\\share\\Users", false, true, true).names, (std::vector<std::string>{"Users"}));
}

TEST(Reclaimable, DuplicateCopiesAreEveryCopyBeyondTheFirstByFolder) {
  Fixture f("/d", {{"a/", 0, 0},
                   {"a/one", 10, 0},
                   {"a/two", 20, 0},
                   {"b/", 0, 0},
                   {"b/one", 10, 0},
                   {"b/two", 20, 0},
                   {"b/three", 20, 0},
                   {"b/node_modules/", 0, 0},
                   {"b/package.json", 1, 0},
                   {"b/node_modules/one", 10, 0}});
  // The paths come from f.path so that they carry the same separators as the tree's own paths on
  // either system.
  DuplicateReport duplicates;
  // The first path of a group is the copy that stays. Folder b then gets b/one with 10 and, from
  // the next group, b/three and b/two with 20 each: 50 bytes in 3 files.
  duplicates.groups.push_back({{f.path("a/one"), f.path("b/node_modules/one"), f.path("b/one")}, 10});
  duplicates.groups.push_back({{f.path("a/two"), f.path("b/three"), f.path("b/two")}, 20});
  const ReclaimReport report = f.find(scan_place("/d", false, false, false), &duplicates);
  // The copy inside node_modules counts with its folder's match, not again.
  EXPECT_EQ(f.rows(report), (std::vector<std::string>{"duplicate-copies b 50 3", "build-output b/node_modules 10 1"}));
  // With copies from two groups in one folder, the evidence is the kept copy of the first group.
  EXPECT_EQ(report.matches[0].evidence, f.path("a/one"));
  EXPECT_TRUE(report.duplicates_searched);
  // Without a duplicate report the flag is false, so a report lacking duplicate rows can be told
  // from one where no search was made.
  EXPECT_FALSE(f.find(scan_place("/d", false, false, false)).duplicates_searched);
}

}  // namespace
}  // namespace zds
