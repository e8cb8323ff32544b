// libFuzzer target: the snapshot loader on any bytes, from memory. Whatever it is given, loading
// must end with a snapshot or a message, never a fault. A loaded snapshot must hold its keys in
// strict byte order, valid, each found again by lookup, and must load back the same after being
// written out. The same bytes handed over in small pieces of varying size must give the same
// answer (the 8 KiB buffer's edges are where line and column counting and the end of the input
// are easiest to get wrong), and with the limit one byte short of the input the load must fail:
// the limit is never taken for the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "insights/snapshot.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

std::string outcome(const zds::Result<zds::Snapshot, std::string>& loaded) {
  if (!loaded) return "error: " + loaded.error();
  std::string out = std::to_string(loaded->version) + '|' + loaded->root + '|' + std::to_string(loaded->captured_at);
  for (zds::SnapshotFiles::Cursor file(loaded->files); !file.done(); file.next()) {
    out += '|';
    out += file.key();
    out += '=' + std::to_string(file.item().size) + ',' + std::to_string(file.item().modified);
  }
  return out;
}

void check_table(const zds::SnapshotFiles& files) {
  std::string before;
  std::size_t index = 0;
  for (zds::SnapshotFiles::Cursor file(files); !file.done(); file.next(), ++index) {
    const std::string_view key = file.key();
    require(zds::is_valid_file_key(key));
    require(index == 0 || std::string_view(before) < key);
    require(files.find(key) == file.item());
    before.assign(key);
  }
  require(index == files.size());
}

// Hands out `bytes` in pieces of 1 to 97 bytes, their sizes drawn from the bytes themselves.
zds::SnapshotReader in_pieces(std::string_view bytes) {
  return [bytes, at = std::size_t{0}, state = std::uint32_t{2166136261u}](
             char* buffer, std::size_t capacity) mutable -> zds::Result<std::size_t, zds::OsError> {
    state = (state ^ static_cast<std::uint32_t>(at)) * 16777619u;
    std::size_t n = std::min<std::size_t>({capacity, bytes.size() - at, 1 + state % 97});
    for (std::size_t i = 0; i < n; ++i) buffer[i] = bytes[at + i];
    at += n;
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto loaded = zds::load_snapshot_bytes(bytes);
  const std::string answer = outcome(loaded);
  require(loaded || !loaded.error().empty());

  // Piece by piece, with no size known: the same answer.
  require(outcome(zds::load_snapshot_from(in_pieces(bytes), 0)) == answer);

  // One byte short of the limit: never a snapshot.
  if (size > 0) require(!zds::load_snapshot_from(in_pieces(bytes), size, size - 1));

  if (loaded) {
    check_table(loaded->files);
    std::string text;
    zds::write_snapshot_json(*loaded, [&text](std::string_view piece) {
      text += piece;
      return true;
    });
    require(outcome(zds::load_snapshot_bytes(text)) == answer);
  }
  return 0;
}
