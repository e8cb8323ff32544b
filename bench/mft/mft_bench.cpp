// Times the MFT scan of an NTFS image against the plain sequential read of the same MFT bytes,
// the floor any MFT reader sits on; and what --by owner and --reclaimable add to that scan. Both go through the same image-backed volume; each is run
// several times after a warm-up read and the fastest run is reported (warm page cache).
//
//   mft_bench IMAGE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "insights/reclaimable.h"
#include "model/scan_result.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/scan_mft.h"

namespace zds {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

RawVolumeSource open_image(const char* path) {
  auto raw = RawVolume::open(path);
  if (!raw) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, error_text(raw.error()).c_str());
    std::exit(2);
  }
  return RawVolumeSource(std::move(raw).value());
}

// The rules of --reclaimable see no marker file's content here: the image is not mounted.
std::optional<std::string> no_read(const EntryTree&, EntryId, std::size_t, const void*) { return std::nullopt; }

// Every byte of the MFT's records, run by run, in reads of the scanner's chunk size.
std::uint64_t read_mft_bytes(Volume& volume, const MftLayout& layout, std::vector<std::uint8_t>& buffer) {
  std::uint64_t left = layout.record_count * layout.geometry.record_size;
  std::uint64_t total = 0;
  for (const DataRun& run : layout.runs) {
    std::uint64_t offset = run.start_cluster * layout.geometry.bytes_per_cluster;
    std::uint64_t run_left = std::min(left, run.cluster_count * layout.geometry.bytes_per_cluster);
    left -= run_left;
    while (run_left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run_left, buffer.size()));
      if (auto failure = volume.read_exact(offset, std::span(buffer).first(n))) {
        std::fprintf(stderr, "read failed: %s\n", describe(*failure).c_str());
        std::exit(1);
      }
      offset += n;
      run_left -= n;
      total += n;
    }
  }
  return total;
}

}  // namespace
}  // namespace zds

int main(int argc, char** argv) {
  using namespace zds;
  if (argc < 2) {
    std::fprintf(stderr, "usage: mft_bench IMAGE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  RawVolumeSource volume = open_image(argv[1]);
  auto layout = locate_mft(volume);
  if (!layout) {
    std::fprintf(stderr, "not a readable NTFS image: %s\n", describe(layout.error()).c_str());
    return 1;
  }
  std::vector<std::uint8_t> buffer(MAX_CHUNK_BYTES);
  std::uint64_t mft_bytes = read_mft_bytes(volume, layout.value(), buffer);  // warm the cache

  double best_read = 1e9;
  double best_scan = 1e9;
  double best_owners = 1e9;  // the same scan keeping each entry's owner (--by owner)
  double best_rules = 1e9;   // the rules of --reclaimable over the finished scan of a drive's root
  std::uint32_t entries = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    mft_bytes = read_mft_bytes(volume, layout.value(), buffer);
    best_read = std::min(best_read, seconds_since(start));

    start = Clock::now();
    auto tree = scan_mft_volume(volume, 'X');
    best_scan = std::min(best_scan, seconds_since(start));
    if (!tree) {
      std::fprintf(stderr, "scan failed: %s\n", describe(tree.error()).c_str());
      return 1;
    }
    entries = tree->len();

    ScanResult result;
    result.tree = std::move(tree).value();
    finalize_scan(result);
    start = Clock::now();
    const ReclaimReport reclaimable =
        find_reclaimable({result, scan_place("\\\\?\\X:\\", true, true, true), nullptr, no_read, nullptr, true});
    best_rules = std::min(best_rules, seconds_since(start));
    if (reclaimable.matches.size() > entries) return 1;  // keeps the work from being optimised away

    start = Clock::now();
    auto owned = scan_mft_volume(volume, "X:\\", SymlinkForms::NameSurrogates, {}, {}, nullptr, true);
    best_owners = std::min(best_owners, seconds_since(start));
    if (!owned) {
      std::fprintf(stderr, "scan with owners failed: %s\n", describe(owned.error()).c_str());
      return 1;
    }
  }
  const double records = static_cast<double>(layout->bitmap.in_use_count);
  std::printf("mft_records_total %llu\n", static_cast<unsigned long long>(layout->record_count));
  std::printf("mft_records_in_use %llu\n", static_cast<unsigned long long>(layout->bitmap.in_use_count));
  std::printf("mft_bytes %llu\n", static_cast<unsigned long long>(mft_bytes));
  std::printf("tree_entries %u\n", entries);
  std::printf("plain_read_seconds %.6f\n", best_read);
  std::printf("mft_scan_seconds %.6f\n", best_scan);
  std::printf("mft_scan_records_per_second %.0f\n", records / best_scan);
  std::printf("scan_over_read %.3f\n", best_scan / best_read);
  std::printf("mft_scan_with_owners_seconds %.6f\n", best_owners);
  std::printf("owners_over_scan %.3f\n", best_owners / best_scan);
  std::printf("reclaimable_rules_seconds %.6f\n", best_rules);
  std::printf("rules_over_scan %.3f\n", best_rules / best_scan);
  for (const DataRun& run : layout->runs) {
    std::printf("mft_extent %llu %llu\n", static_cast<unsigned long long>(run.start_cluster * layout->geometry.bytes_per_cluster),
                static_cast<unsigned long long>(run.cluster_count * layout->geometry.bytes_per_cluster));
  }
  return 0;
}
