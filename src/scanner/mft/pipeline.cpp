#include "scanner/mft/pipeline.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <thread>

#include "model/progress.h"
#include "scanner/mft/bytes.h"
#include "scanner/mft/channel.h"

namespace zds {
namespace {

constexpr std::size_t DATA_CHANNEL_CAPACITY = 3;

// A chunk's records back to back in the first `length` bytes of `buffer`.
struct ChunkMessage {
  std::uint64_t first_record = 0;
  ReadBuffer buffer;
  std::size_t length = 0;
};

using Buffer = ReadBuffer;

void decode_chunk(ChunkMessage& message, const MftLayout& layout, MftRecordTable& table) {
  const std::uint64_t record_size = layout.geometry.record_size;
  std::span<std::uint8_t> buffer(message.buffer.data(), message.length);
  for (std::uint64_t i = 0; (i + 1) * record_size <= buffer.size(); ++i) {
    decode_record(buffer.subspan(static_cast<std::size_t>(i * record_size), static_cast<std::size_t>(record_size)),
                  message.first_record + i, layout.bitmap, table, layout.mft_extensions);
  }
}

// The reader thread's body. Ends after the last chunk, at the first read error, or as soon as
// the decoder has gone; on every way out it closes its ends of both channels. Running out of
// memory is an MFT error, after which the walk may still do; any other exception must not leave
// the thread (that ends the process), so it is kept in `thrown` for the decoding thread to throw.
void read_chunks(Volume& volume, const std::vector<ReadChunk>& chunks, std::uint64_t record_size,
                 Channel<ChunkMessage>& data, Channel<Buffer>& returned, std::optional<MftError>& error,
                 std::exception_ptr& thrown) {
  // Every buffer is as large as the largest chunk, so any returned one fits any chunk. They are
  // not cleared: each read fills exactly the bytes the decoder looks at, or fails.
  std::size_t largest = 0;
  for (const ReadChunk& chunk : chunks) largest = std::max(largest, static_cast<std::size_t>(chunk.record_count * record_size));
  try {
    for (const ReadChunk& chunk : chunks) {
      auto reused = returned.try_receive();
      Buffer buffer = reused ? std::move(*reused) : Buffer(largest);
      const auto length = static_cast<std::size_t>(chunk.record_count * record_size);
      if (auto failure = read_pieces(volume, chunk.pieces, std::span(buffer.data(), length))) {
        error = std::move(*failure);
        break;
      }
      if (!data.send({chunk.first_record, std::move(buffer), length})) break;
    }
  } catch (const std::bad_alloc&) {
    error = MftError::invalid("out of memory reading the MFT");
  } catch (...) {
    thrown = std::current_exception();
  }
  returned.close_receiver();
  data.close_sender();
}

// The first bytes of a candidate's data; nothing when they cannot be read.
std::optional<std::array<std::uint8_t, 8>> first_bytes(Volume& volume, const VolumeGeometry& geometry,
                                                       const SymlinkCandidate& candidate) {
  std::array<std::uint8_t, 8> bytes{};
  const auto offset = checked_mul(candidate.cluster, geometry.bytes_per_cluster);
  if (!offset || *offset >= geometry.volume_bytes || volume.read_exact(*offset, bytes)) return std::nullopt;
  return bytes;
}

// Decides the symbolic links whose deciding bytes lie outside their records: the tags of
// non-resident reparse points, and the start of possible Interix symlinks of system files. Bytes
// that cannot be read are damage.
void read_symlink_starts(Volume& volume, const VolumeGeometry& geometry, MftRecordTable& table) {
  for (const SymlinkCandidate& point : table.reparse_clusters) {
    const auto bytes = first_bytes(volume, geometry, point);
    if (!bytes) {
      ++table.damage.undecodable_records;
    } else if ((read_u32(bytes->data()) & REPARSE_NAME_SURROGATE) != 0) {
      table.symlink_slots.push_back(point.dense);
    }
  }
  std::sort(table.system_slots.begin(), table.system_slots.end());
  for (const SymlinkCandidate& candidate : table.interix_candidates) {
    if (!std::binary_search(table.system_slots.begin(), table.system_slots.end(), candidate.dense)) continue;
    if (candidate.cluster == NO_CLUSTER) {
      table.symlink_slots.push_back(candidate.dense);
      continue;
    }
    const auto bytes = first_bytes(volume, geometry, candidate);
    if (!bytes) {
      ++table.damage.undecodable_records;
    } else if (*bytes == INTERIX_SYMLINK_MAGIC) {
      table.symlink_slots.push_back(candidate.dense);
    }
  }
}

// Owns the reader thread: however the decoder leaves (normally or by an exception), the reader
// is told that nobody receives any more and is joined, so it never outlives the channels.
class ReaderThread {
 public:
  template <class... Args>
  explicit ReaderThread(Channel<ChunkMessage>& data, Args&&... args)
      : data_(data), thread_(read_chunks, std::forward<Args>(args)...) {}
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() {
    data_.close_receiver();
    thread_.join();
  }

 private:
  Channel<ChunkMessage>& data_;
  std::thread thread_;
};

}  // namespace

Result<MftRecordTable, MftError> read_and_decode(Volume& volume, const MftLayout& layout, SymlinkForms symlinks,
                                                 bool disk_sizes, ProgressCounters* progress, bool owners) {
  ProgressCounters unwatched;
  ProgressCounters& published = progress != nullptr ? *progress : unwatched;
  MftRecordTable table = MftRecordTable::with_slots(static_cast<std::uint32_t>(layout.bitmap.in_use_count), disk_sizes, owners);
  table.volume_bytes = layout.geometry.volume_bytes;
  table.interix_symlinks = symlinks == SymlinkForms::NameSurrogatesAndInterix;
  // Room for names of typical length up front, so the buffer is rarely copied while it grows.
  table.name_buffer.reserve(static_cast<std::size_t>(layout.bitmap.in_use_count) * 16);
  Channel<ChunkMessage> data(DATA_CHANNEL_CAPACITY);
  Channel<Buffer> returned(0);
  std::optional<MftError> reader_error;
  std::exception_ptr reader_thrown;
  std::uint64_t planned = 0;
  for (const ReadChunk& chunk : layout.chunks) planned += chunk.record_count;
  published.total_records.store(planned, std::memory_order_relaxed);
  {
    const ReaderThread reader(data, std::ref(volume), std::cref(layout.chunks), layout.geometry.record_size,
                              std::ref(data), std::ref(returned), std::ref(reader_error), std::ref(reader_thrown));
    while (auto message = data.receive()) {
      decode_chunk(*message, layout, table);
      add_progress(published.records, message->length / layout.geometry.record_size);
      returned.send(std::move(message->buffer));  // dropped when the reader has ended
    }
  }
  if (reader_thrown) std::rethrow_exception(reader_thrown);
  if (reader_error) return Failure{std::move(*reader_error)};
  count_nameless_records(table);
  read_symlink_starts(volume, layout.geometry, table);
  leave_out_symlinks(table);
  return table;
}

}  // namespace zds
