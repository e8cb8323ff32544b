// The shape is what decides these costs: a snapshot key is the whole path below the root, so its
// length follows the depth and the name lengths; sorting and merging keys costs more when many
// share long prefixes (wide folders deep down); the CSV report repeats every path in full.
// - Folders grow by a mix of uniform and rich-get-richer attachment, less likely the deeper the
//   parent and capped at depth 7, so that files sit 2 to 8 deep, 5 on average: a few folders get
//   thousands of subfolders, most a handful or none.
// - Files go to folders by heavy-tailed (Pareto) weights, capped (see MAX_WEIGHT).
// - Names are 5 to 30 bytes, evenly spread; files mostly carry an extension; about one name in
//   twenty holds a two-byte UTF-8 letter. Every name in a folder ends in that folder's ordinal of
//   the entry, so no two entries of a folder share a name and every file has its own key.
// - Sizes are log-normal (median about 3 KiB, a tail reaching gigabytes), some empty.
#include "synthetic_scan.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "common/random.h"

namespace zds::bench {
namespace {

constexpr std::uint64_t SEED = 20'240'917;
constexpr std::uint64_t CHANGE_SALT = 0xC4A9'6E5D'0B1F'7A33u;
constexpr std::uint64_t ADDED_NAME_SALT = 0x5EED'0000'ADDE'D000u;
constexpr std::uint32_t MAX_FOLDER_DEPTH = 7;
constexpr std::uint32_t ATTACH_PERCENT = 75;
constexpr double DEPTH_DECAY = 0.8;
constexpr double PARETO_ALPHA = 1.3;
// A Pareto draw has no upper end: uncapped, one folder of a million files now and then gets a
// third of them. Capped, the fullest folders hold some ten to twenty thousand files, as caches,
// mail stores and system folders do.
constexpr double MAX_WEIGHT = 10'000;
constexpr double MAX_FILE_SIZE = 64.0 * 1024 * 1024 * 1024;
constexpr std::uint32_t ORDINAL_DIGITS = 4;  // base 36: up to 1,679,616 entries in one folder
constexpr std::uint32_t ADDED_ORDINALS = 1'200'000;  // ordinals of added files start here

struct Shape {
  std::vector<std::uint32_t> folder_parent;  // folder 0 is the root; parents come first
  std::vector<std::uint32_t> folder_depth;
  std::vector<std::uint32_t> files_in;  // files directly inside each folder
};

Shape make_shape(std::uint32_t folders, std::uint32_t files, Random& rng) {
  Shape shape;
  shape.folder_parent.assign(folders, NO_PARENT);
  shape.folder_depth.assign(folders, 0);
  // Every folder is in `attach` once, plus once per subfolder it has, so a draw from it favours
  // folders that already have many; three folders in four are placed that way, the rest under a
  // folder drawn uniformly, which keeps the tree from becoming a flat star.
  // A drawn parent is taken with a chance that falls with its depth; without that, a tree of a
  // hundred thousand folders piles nearly all of them at the depth cap.
  std::vector<std::uint32_t> attach{0};
  attach.reserve(2 * std::size_t{folders});
  double take_chance[MAX_FOLDER_DEPTH];
  for (std::uint32_t d = 0; d < MAX_FOLDER_DEPTH; ++d) take_chance[d] = std::pow(DEPTH_DECAY, d);
  for (std::uint32_t i = 1; i < folders; ++i) {
    std::uint32_t p = 0;
    do {
      p = rng.below(100) < ATTACH_PERCENT ? attach[rng.below(static_cast<std::uint32_t>(attach.size()))] : rng.below(i);
    } while (shape.folder_depth[p] >= MAX_FOLDER_DEPTH || rng.unit() > take_chance[shape.folder_depth[p]]);
    shape.folder_parent[i] = p;
    shape.folder_depth[i] = shape.folder_depth[p] + 1;
    attach.push_back(p);
    attach.push_back(i);
  }

  // Each folder's share of the files follows its Pareto weight; the rounding remainder goes to
  // folders drawn at random, so the total is exact.
  std::vector<double> weight(folders);
  double total_weight = 0;
  for (double& w : weight) {
    w = std::min(MAX_WEIGHT, std::pow(rng.unit(), -1.0 / PARETO_ALPHA));
    total_weight += w;
  }
  shape.files_in.assign(folders, 0);
  std::uint64_t placed = 0;
  for (std::uint32_t i = 0; i < folders; ++i) {
    shape.files_in[i] = static_cast<std::uint32_t>(std::floor(weight[i] * files / total_weight));
    placed += shape.files_in[i];
  }
  for (; placed < files; ++placed) ++shape.files_in[rng.below(folders)];
  return shape;
}

std::uint64_t file_size(Random& rng) {
  if (rng.below(100) < 3) return 0;
  return static_cast<std::uint64_t>(std::min(MAX_FILE_SIZE, std::exp(8.0 + 3.0 * rng.normal())));
}

void make_name(Random& rng, std::uint32_t ordinal, bool is_file, std::string& name) {
  static constexpr char FIRST[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr char LATER[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- .";
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr const char* EXTENSIONS[] = {"", ".txt", ".jpg", ".dll", ".json", ".cpp", ".mp4", ".pdf"};
  name.clear();
  const std::uint32_t length = 5 + rng.below(26);
  std::string_view extension = is_file ? EXTENSIONS[rng.below(static_cast<std::uint32_t>(std::size(EXTENSIONS)))] : "";
  if (length < ORDINAL_DIGITS + 1 + extension.size()) extension = {};
  const std::uint32_t free_part = length - ORDINAL_DIGITS - static_cast<std::uint32_t>(extension.size());
  const bool accented = free_part >= 3 && rng.below(20) == 0;
  name.push_back(FIRST[rng.below(sizeof FIRST - 1)]);
  while (name.size() < free_part) {
    if (accented && name.size() + 2 == free_part) {
      name += "\xC3\xA9";  // é
    } else {
      name.push_back(LATER[rng.below(sizeof LATER - 1)]);
    }
  }
  char digits[ORDINAL_DIGITS];
  for (std::uint32_t k = ORDINAL_DIGITS; k-- > 0; ordinal /= 36) digits[k] = DIGITS[ordinal % 36];
  name.append(digits, ORDINAL_DIGITS);
  name += extension;
}

}  // namespace

std::uint32_t hashed_below(std::uint64_t salt, std::uint64_t index, std::uint32_t n) {
  return static_cast<std::uint32_t>(mix(salt ^ mix(index + 0x9E37'79B9'7F4A'7C15u)) % n);
}

SyntheticScan make_scan(const ScanShape& spec) {
  Random rng(SEED);
  const std::uint32_t folders = std::max<std::uint32_t>(1, spec.folders);
  const Shape shape = make_shape(folders, spec.files, rng);

  // Subfolder lists of the shape, by counting.
  std::vector<std::uint32_t> first_sub(std::size_t{folders} + 1, 0);
  for (std::uint32_t i = 1; i < folders; ++i) ++first_sub[shape.folder_parent[i] + 1];
  for (std::uint32_t i = 1; i <= folders; ++i) first_sub[i] += first_sub[i - 1];
  std::vector<std::uint32_t> subs(folders);
  {
    std::vector<std::uint32_t> cursor(first_sub.begin(), first_sub.end() - 1);
    for (std::uint32_t i = 1; i < folders; ++i) subs[cursor[shape.folder_parent[i]]++] = i;
  }

  SyntheticScan scan;
  EntryTree& tree = scan.tree;
  std::string name;
  std::uint64_t file_index = 0;  // place in the generation order, the same in both versions
  std::uint64_t depth_sum = 0;
  tree.add_entry(NO_PARENT, spec.root, 0, 0, FOLDER);
  std::vector<std::pair<std::uint32_t, EntryId>> queue{{0, 0}};  // (shape folder, tree id)
  queue.reserve(folders);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const auto [folder, id] = queue[q];
    std::uint32_t next_sub = first_sub[folder];
    std::uint32_t folders_left = first_sub[folder + 1] - next_sub;
    std::uint32_t files_left = shape.files_in[folder];
    scan.widest = std::max(scan.widest, folders_left + files_left);
    const std::uint32_t depth = shape.folder_depth[folder] + 1;
    std::uint32_t ordinal = 0;
    std::uint32_t added_here = 0;
    while (folders_left + files_left > 0) {
      const auto modified = static_cast<std::uint32_t>(1'500'000'000u + rng.below(200'000'000u));
      scan.max_depth = std::max(scan.max_depth, depth);
      // A listing mixes files and folders in no particular order.
      if (rng.below(folders_left + files_left) < folders_left) {
        make_name(rng, ordinal++, false, name);
        queue.emplace_back(subs[next_sub++], tree.add_entry(id, name, 0, modified, FOLDER));
        --folders_left;
        continue;
      }
      make_name(rng, ordinal++, true, name);
      std::uint64_t size = file_size(rng);
      --files_left;
      const std::uint32_t fate = spec.later ? hashed_below(CHANGE_SALT, file_index, CHANGE_BASIS) : CHANGE_BASIS;
      ++file_index;
      if (fate < REMOVED_BELOW) {
        ++scan.removed;
        continue;
      }
      std::uint32_t time = modified;
      if (fate < MODIFIED_BELOW) {
        size += 1 + hashed_below(CHANGE_SALT + 1, file_index, 1u << 20);
        time += 3600;
        ++scan.modified;
      }
      tree.add_entry(id, name, size, time, 0);
      ++scan.files;
      depth_sum += depth;
      if (fate >= MODIFIED_BELOW && fate < ADDED_BELOW) {
        // Its own generator, so the main stream stays in step with the earlier version.
        Random added_rng(mix(ADDED_NAME_SALT ^ file_index));
        make_name(added_rng, ADDED_ORDINALS + added_here++, true, name);
        tree.add_entry(id, name, file_size(added_rng), modified + 7200, 0);
        ++scan.files;
        ++scan.added;
        depth_sum += depth;
      }
    }
  }
  scan.mean_file_depth = scan.files == 0 ? 0 : static_cast<double>(depth_sum) / static_cast<double>(scan.files);
  return scan;
}

}  // namespace zds::bench
