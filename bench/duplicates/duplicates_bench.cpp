// Two measurements for the duplicate benchmark:
// - `find DIR`: walks DIR as the program does and prints the duplicate block with every group,
//   a stand-in for `zandor-disk-scan DIR --duplicates` that run.sh uses while that option is not
//   wired into the run driver;
// - `sha256 [MIB]`: SHA-256 throughput of one core, MIB MiB (default 2048) fed in the 64 KiB
//   chunks the finder uses, from memory, so that no file system is in the figure.
//
// usage: zds_bench_duplicates find DIR
//        zds_bench_duplicates sha256 [MIB]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "insights/duplicates.h"
#include "platform/native_path.h"
#include "platform/sha256.h"
#include "scanner/walk.h"

namespace {

constexpr std::size_t CHUNK_BYTES = 65'536;

int find(const char* dir) {
  const zds::EntryTree tree = zds::walk_tree(zds::to_native(dir));
  const zds::DuplicateReport report = zds::find_duplicates(tree);
  const std::string text = zds::print_duplicates(report, std::numeric_limits<std::uint64_t>::max());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int sha256(std::uint64_t mebibytes) {
  // Varied bytes, so that nothing about the input is special.
  std::vector<char> chunk(CHUNK_BYTES);
  std::uint32_t state = 12345;
  for (char& c : chunk) {
    state = state * 1'103'515'245u + 12'345u;
    c = static_cast<char>(state >> 24);
  }
  const std::uint64_t chunks = mebibytes * (1024 * 1024 / CHUNK_BYTES);
  zds::Sha256 hasher;
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  if (!hasher.begin()) return 1;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    if (!hasher.update(chunk.data(), chunk.size())) return 1;
  }
  const auto digest = hasher.finish();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!digest) return 1;
  const double bytes = static_cast<double>(chunks * CHUNK_BYTES);
  // Per core is bytes over the processor time we were given; wall time also counts the time other
  // processes held the core, and the two agree only on an idle machine.
  std::printf("sha256: %llu MiB, %.2f GB/s per core (%.3f s of processor time), %.2f GB/s by wall clock\n",
              static_cast<unsigned long long>(mebibytes), bytes / cpu / 1e9, cpu, bytes / wall.count() / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "find" && argc == 3) return find(argv[2]);
  if (mode == "sha256" && argc <= 3) return sha256(argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 2048);
  std::fprintf(stderr, "usage: zds_bench_duplicates find DIR | sha256 [MIB]\n");
  return 2;
}
