// A command-line window onto the MFT scanner for the real-volume tests: scans an NTFS image
// file through the same Volume interface the Windows build uses on \\.\X:, or scans it many
// times with bytes flipped, and prints what came out.
//
//   mft_image_tool scan IMAGE [owners]   one JSON object per entry, in id order (with its owner SID)
//   mft_image_tool damage IMAGE N SEED   N scans of copies with random bytes flipped in the MFT
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "memory_volume.h"
#include "scanner/mft/scan_mft.h"

namespace zds {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int scan_command(const char* image, bool owners) {
  auto raw = RawVolume::open(image);
  if (!raw) {
    std::fprintf(stderr, "cannot open %s: %s\n", image, error_text(raw.error()).c_str());
    return 2;
  }
  RawVolumeSource volume(std::move(raw).value());
  auto tree = scan_mft_volume(volume, "X:\\", SymlinkForms::NameSurrogates, {}, {}, nullptr, owners);
  if (!tree) {
    std::fprintf(stderr, "MFT scan failed: %s\n", describe(tree.error()).c_str());
    return 1;
  }
  const EntryTree& t = tree.value();
  std::string out;
  for (EntryId id = 0; id < t.len(); ++id) {
    out += "{\"id\":" + std::to_string(id) + ",\"parent\":" + (id == 0 ? std::string("null") : std::to_string(t.parent(id))) +
           ",\"name\":" + json_string(t.name_of(id)) + ",\"size\":" + std::to_string(t.measured_size(id)) +
           ",\"modified\":" + std::to_string(t.modified(id)) + ",\"flags\":" + std::to_string(t.flags(id));
    if (owners) {
      const std::uint32_t owner = t.owner(id);
      out += ",\"owner\":" + (owner == NO_OWNER ? std::string("null") : json_string(t.owners().id(owner)));
    }
    out += "}\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where damage does the most harm: the boot sector, record 0 (its header, the $DATA run list
// and the $BITMAP attribute), the root directory, the first records and the bitmap's bytes.
struct Region {
  std::uint64_t start;
  std::uint64_t length;
};

std::vector<Region> damage_regions(Volume& volume, const MftLayout& layout) {
  const VolumeGeometry& g = layout.geometry;
  const std::uint64_t mft = g.mft_start_cluster * g.bytes_per_cluster;
  std::vector<Region> regions{
      {0, 0x50},                       // the boot sector fields
      {mft, g.record_size},            // record 0 whole
      {mft + 0x38, 0x180},             // record 0's attributes, where the run lists are
      {mft + 5 * g.record_size, g.record_size},  // the root directory
      {mft, 64 * g.record_size},       // the first 64 records: system files and the first user files
  };
  std::vector<std::uint8_t> record0(g.record_size);
  if (!volume.read_exact(mft, record0) && apply_fixup(record0)) {
    auto bitmap = find_attribute(volume, g, record0, ATTR_BITMAP, &layout.runs);
    if (bitmap && !bitmap->runs.empty()) {
      regions.push_back({bitmap->runs[0].start_cluster * g.bytes_per_cluster, std::max<std::uint64_t>(bitmap->data_size, 1)});
    }
  }
  return regions;
}

// Scans the image `iterations` times, each time with one to eight bytes flipped or overwritten
// in the regions above (restored afterwards, so the image is never copied). Every scan must end
// with a tree or an MftError; a crash, a sanitizer report or a hang fails the caller.
int damage_command(const char* image, long iterations, unsigned seed) {
  MemoryVolume volume(read_file(image));
  auto layout = locate_mft(volume);
  if (!layout) {
    std::fprintf(stderr, "the undamaged image does not scan: %s\n", describe(layout.error()).c_str());
    return 2;
  }
  const std::vector<Region> regions = damage_regions(volume, layout.value());
  std::vector<std::uint8_t>& bytes = volume.bytes();
  std::mt19937 random(seed);
  long trees = 0;
  long empty = 0;
  long errors = 0;
  for (long i = 0; i < iterations; ++i) {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> saved;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) {
      const Region& region = regions[random() % regions.size()];
      const std::uint64_t at = region.start + random() % region.length;
      if (at >= bytes.size()) continue;
      saved.emplace_back(at, bytes[at]);
      const unsigned kind = random() % 4;
      bytes[at] = static_cast<std::uint8_t>(kind == 0 ? 0xFFu : kind == 1 ? 0u : bytes[at] ^ (1u << (random() % 8)));
    }
    auto tree = scan_mft_volume(volume, 'X');
    if (!tree) {
      ++errors;
    } else if (tree->len() == 0) {
      ++empty;
    } else {
      ++trees;
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) bytes[it->first] = it->second;
  }
  std::printf("%ld scans: %ld trees, %ld empty trees, %ld MftErrors\n", iterations, trees, empty, errors);
  return 0;
}

}  // namespace
}  // namespace zds

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "scan" && argc == 3) return zds::scan_command(argv[2], false);
  if (command == "scan" && argc == 4 && std::string(argv[3]) == "owners") return zds::scan_command(argv[2], true);
  if (command == "damage" && argc == 5) {
    return zds::damage_command(argv[2], std::strtol(argv[3], nullptr, 10), static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  }
  std::fprintf(stderr, "usage: mft_image_tool scan IMAGE | damage IMAGE ITERATIONS SEED\n");
  return 2;
}
