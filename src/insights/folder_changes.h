// Which folders changed most between two snapshots: for each folder, the sum of the signed size
// changes of the files below it, from the changes alone (snapshots hold files, not folders).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// Wide enough for the difference of any two 64-bit sizes, and for sums of 2^32 of them.
__extension__ typedef __int128 SizeDelta;

// The size of a change, whatever its sign.
__extension__ typedef unsigned __int128 Magnitude;
inline Magnitude magnitude(SizeDelta delta) {
  return delta < 0 ? static_cast<Magnitude>(-(delta + 1)) + 1 : static_cast<Magnitude>(delta);
}

// A folder whose files changed on balance, named by a place in the snapshots' file tables: its
// path is the first `length` bytes of the key of the first changed file below it. 32 bytes.
struct FolderPlace {
  SizeDelta delta = 0;          // the sum of the changes of every file below it
  std::uint32_t before_at = 0;  // the merge's place in both tables at that first file (as in
  std::uint32_t after_at = 0;   // SnapshotChanges), which also orders folders by path
  std::uint32_t length = 0;     // bytes of the folder's path, without the "/" after it
  bool key_in_after = false;    // that file's key is read from the later table (an added file)
};
static_assert(sizeof(FolderPlace) == 32, "a kept folder costs 32 bytes");

// Sums the changes of files handed over in key order into every folder above them, by keeping
// the folders of the last key open on a stack: keys sorted byte by byte keep each folder's files
// together, so a folder is finished as soon as a key leaves it. Memory: the stack, and one
// FolderPlace per folder kept.
class FolderSums {
 public:
  // The change of the file at `key` (a snapshot key: components joined by "/").
  void add(std::string_view key, SizeDelta delta, std::uint32_t before_at, std::uint32_t after_at, bool key_in_after);

  // Every folder below the root whose changes do not sum to 0, leaving out those whose change is
  // all in one subfolder (as the largest folders leave out wrappers around one big subfolder):
  // the changes outside their busiest subfolder, counted by their sizes whatever their signs,
  // come to at most a tenth of their own sum. In no set order.
  std::vector<FolderPlace> finish();

 private:
  struct Open {
    FolderPlace place;
    std::uint32_t end = 0;  // just past the "/" that ends the folder's path in the key
    // Sizes of the changes below it, whatever their signs, in all and in its busiest subfolder.
    Magnitude moved = 0;
    Magnitude busiest_subfolder = 0;
  };
  void close_last();

  std::vector<Open> open_;  // the root, then each folder of the last key, outermost first
  std::string last_key_;
  std::vector<FolderPlace> kept_;
};

}  // namespace zds
