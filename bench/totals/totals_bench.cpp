// Times finalize_totals, largest_folders and largest_files on a synthetic tree of ten million
// entries, the size of a well-filled system drive.
//
// The tree is shaped like a real disk rather than a grid, because the cost of the totals pass
// depends on the shape: wide folders make big sorts, narrow ones many tiny sorts, and the order
// of ids decides how well the parent updates hit the cache.
// - Folders grow by a mix of uniform and rich-get-richer attachment: a few folders get thousands
//   of subfolders, most get none or a handful, and the depth lands around ten.
// - Files go to folders by heavy-tailed (Pareto) weights: many folders hold a file or two, a few
//   hold tens of thousands.
// - File sizes are log-normal (median about 3 KiB, a tail reaching gigabytes), some empty.
// - Entries are added folder by folder, each folder's listing as one batch with files and
//   subfolders mixed, breadth first: the order the directory walk produces.
//
// usage: zds_bench_totals [ENTRIES] [RUNS]   (defaults: 10000000 entries, 5 runs)
// finalize_totals cannot run twice on one tree, so every run times it on a fresh copy.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/random.h"
#include "model/totals.h"

namespace {

using zds::ChildIndex;
using zds::EntryId;
using zds::EntryTree;

constexpr std::uint64_t SEED = 20'240'601;
constexpr std::uint32_t FILES_PER_FOLDER = 9;  // so a tenth of the entries are folders
constexpr std::uint32_t MAX_FOLDER_DEPTH = 14;
constexpr double PARETO_ALPHA = 1.3;
constexpr double MAX_FILE_SIZE = 64.0 * 1024 * 1024 * 1024;
constexpr std::uint64_t RANKING_N = 20;
constexpr double TARGET_SECONDS = 1.0;

using zds::bench::Random;

struct Shape {
  std::vector<std::uint32_t> folder_parent;  // folder 0 is the root; parents come first
  std::vector<std::uint32_t> folder_depth;
  std::vector<std::uint32_t> files_in;  // files directly inside each folder
};

Shape make_shape(std::uint32_t folders, std::uint32_t files, Random& rng) {
  Shape shape;
  shape.folder_parent.assign(folders, zds::NO_PARENT);
  shape.folder_depth.assign(folders, 0);
  // Every folder is in `attach` once, plus once per subfolder it has, so a draw from it favours
  // folders that already have many. Half the folders are placed that way, half under a folder
  // drawn uniformly, which keeps the tree from becoming a flat star.
  std::vector<std::uint32_t> attach{0};
  attach.reserve(2 * std::size_t{folders});
  for (std::uint32_t i = 1; i < folders; ++i) {
    std::uint32_t p = 0;
    do {
      p = (rng.next() & 1) != 0 ? attach[rng.below(static_cast<std::uint32_t>(attach.size()))] : rng.below(i);
    } while (shape.folder_depth[p] >= MAX_FOLDER_DEPTH);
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
    w = std::pow(rng.unit(), -1.0 / PARETO_ALPHA);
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

void make_name(Random& rng, bool is_file, std::string& name) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
  static constexpr const char* EXTENSIONS[] = {"", ".txt", ".jpg", ".dll", ".json", ".cpp", ".mp4", ".pdf"};
  name.clear();
  const std::uint32_t length = 3 + rng.below(14);
  std::uint64_t bits = rng.next();
  for (std::uint32_t k = 0; k < length; ++k) {
    if (k % 10 == 9) bits = rng.next();
    name.push_back(LETTERS[bits % (sizeof LETTERS - 1)]);
    bits /= sizeof LETTERS - 1;
  }
  if (is_file) name += EXTENSIONS[rng.below(static_cast<std::uint32_t>(std::size(EXTENSIONS)))];
}

struct Built {
  EntryTree tree;
  std::uint64_t files = 0;
  std::uint64_t total_size = 0;
  std::uint64_t depth_sum = 0;
  std::uint32_t max_depth = 0;
  std::uint32_t widest = 0;  // most entries directly in one folder
};

Built build_tree(std::uint32_t entries, Random& rng) {
  const std::uint32_t folders = std::max<std::uint32_t>(1, entries / (FILES_PER_FOLDER + 1));
  const std::uint32_t files = entries - folders;
  const Shape shape = make_shape(folders, files, rng);

  // Subfolder lists of the shape, by counting.
  std::vector<std::uint32_t> first_sub(std::size_t{folders} + 1, 0);
  for (std::uint32_t i = 1; i < folders; ++i) ++first_sub[shape.folder_parent[i] + 1];
  for (std::uint32_t i = 1; i <= folders; ++i) first_sub[i] += first_sub[i - 1];
  std::vector<std::uint32_t> subs(folders);
  {
    std::vector<std::uint32_t> cursor(first_sub.begin(), first_sub.end() - 1);
    for (std::uint32_t i = 1; i < folders; ++i) subs[cursor[shape.folder_parent[i]]++] = i;
  }

  Built built;
  std::string name;
  built.tree.add_entry(zds::NO_PARENT, "D:\\", 0, 0, zds::FOLDER);
  // Breadth first: (shape folder, its id in the tree).
  std::vector<std::pair<std::uint32_t, EntryId>> queue{{0, 0}};
  queue.reserve(folders);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const auto [folder, id] = queue[q];
    std::uint32_t next_sub = first_sub[folder];
    std::uint32_t folders_left = first_sub[folder + 1] - next_sub;
    std::uint32_t files_left = shape.files_in[folder];
    built.widest = std::max(built.widest, folders_left + files_left);
    const std::uint32_t depth = shape.folder_depth[folder] + 1;
    while (folders_left + files_left > 0) {
      const auto modified = static_cast<std::uint32_t>(1'500'000'000u + rng.below(200'000'000u));
      // A listing mixes files and folders in no particular order.
      if (rng.below(folders_left + files_left) < folders_left) {
        make_name(rng, false, name);
        queue.emplace_back(subs[next_sub++], built.tree.add_entry(id, name, 0, modified, zds::FOLDER));
        --folders_left;
      } else {
        make_name(rng, true, name);
        const std::uint64_t size = file_size(rng);
        built.tree.add_entry(id, name, size, modified, 0);
        built.total_size += size;
        ++built.files;
        --files_left;
      }
      built.depth_sum += depth;
      built.max_depth = std::max(built.max_depth, depth);
    }
  }
  return built;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Summary {
  double median;
  double min;
};

Summary summarise(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  const double median = n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  return {median, seconds.front()};
}

void print_timing(const char* what, const Summary& s, std::size_t runs) {
  std::printf("%-22s median %.3f s, min %.3f s over %zu runs\n", what, s.median, s.min, runs);
}

bool parse_count(const char* text, std::uint64_t limit, std::uint64_t& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > limit) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t entries = 10'000'000;
  std::uint64_t runs = 5;
  if (argc > 3 || (argc > 1 && !parse_count(argv[1], 0xFFFF'FFFEu, entries)) ||
      (argc > 2 && !parse_count(argv[2], 1000, runs))) {
    std::fprintf(stderr, "usage: zds_bench_totals [ENTRIES] [RUNS]\n");
    return 2;
  }

  Random rng(SEED);
  auto start = std::chrono::steady_clock::now();
  const Built built = build_tree(static_cast<std::uint32_t>(entries), rng);
  const EntryTree& tree = built.tree;
  const std::uint64_t folders = tree.len() - built.files;
  std::printf("tree: %u entries (%llu folders, %llu files), depth mean %.1f max %u, widest folder %u entries\n",
              tree.len(), static_cast<unsigned long long>(folders), static_cast<unsigned long long>(built.files),
              static_cast<double>(built.depth_sum) / std::max<double>(1, tree.len() - 1), built.max_depth, built.widest);
  std::printf("      memory_bytes %.1f MB, built in %.1f s\n", static_cast<double>(tree.memory_bytes()) / 1e6,
              seconds_since(start));

  std::vector<double> finalize_seconds;
  EntryTree finished;
  ChildIndex index;
  for (std::uint64_t r = 0; r < runs; ++r) {
    EntryTree work = tree;
    start = std::chrono::steady_clock::now();
    ChildIndex result = zds::finalize_totals(work);
    finalize_seconds.push_back(seconds_since(start));
    // Freeing the previous copy happens outside the timed span.
    finished = std::move(work);
    index = std::move(result);
  }

  // Sums checked once, so a fast but wrong pass cannot pass unnoticed.
  if (finished.measured_size(0) != built.total_size || zds::count_files(finished) != built.files) {
    std::fprintf(stderr, "wrong totals: size %llu (expected %llu), files %llu (expected %llu)\n",
                 static_cast<unsigned long long>(finished.measured_size(0)), static_cast<unsigned long long>(built.total_size),
                 static_cast<unsigned long long>(zds::count_files(finished)),
                 static_cast<unsigned long long>(built.files));
    return 1;
  }

  std::vector<double> folder_seconds;
  std::vector<double> file_seconds;
  std::uint64_t checksum = 0;
  for (std::uint64_t r = 0; r < runs; ++r) {
    start = std::chrono::steady_clock::now();
    const std::vector<EntryId> top_folders = zds::largest_folders(finished, index, RANKING_N);
    folder_seconds.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    const std::vector<EntryId> top_files = zds::largest_files(finished, RANKING_N);
    file_seconds.push_back(seconds_since(start));
    checksum += top_folders.size() + top_files.size() + (top_files.empty() ? 0 : finished.measured_size(top_files[0]));
  }

  const Summary finalize = summarise(finalize_seconds);
  print_timing("finalize_totals", finalize, finalize_seconds.size());
  print_timing("largest_folders(20)", summarise(folder_seconds), folder_seconds.size());
  print_timing("largest_files(20)", summarise(file_seconds), file_seconds.size());
  std::printf("child index %.1f MB; ranking checksum %llu\n",
              static_cast<double>((index.starts.capacity() + index.children.capacity() + index.folders_before.capacity()) *
                                      sizeof(std::uint32_t) +
                                  index.folder_bits.capacity() * sizeof(std::uint64_t)) /
                  1e6,
              static_cast<unsigned long long>(checksum));
  std::printf("finalize_totals target: under %.1f s on %u entries: %s\n", TARGET_SECONDS, tree.len(),
              finalize.median < TARGET_SECONDS ? "met" : "MISSED");
  return 0;
}
