#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/growable_block.h"

namespace zds {
namespace {

// Below this a block lives in malloc's heap: small trees (tests, tiny scans) then cost a few
// bytes rather than a page per column.
constexpr std::size_t MAPPED_FROM_BYTES = 256 * 1024;

// Room to be filled soon is asked for in huge pages from this size up.
constexpr std::size_t HUGE_PAGE = 2u << 20;

// The length of a block's mapping: whole huge pages from their size up, so that the kernel can
// place and back it with huge pages; whole pages below.
std::size_t mapping_length(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t unit = bytes >= HUGE_PAGE ? HUGE_PAGE : page;
  return (bytes + unit - 1) / unit * unit;
}

bool is_mapped(std::size_t bytes) { return bytes >= MAPPED_FROM_BYTES; }

// Room that will be filled at once (reserved for counts known in advance) is backed in huge
// pages where the system allows and populated in one call: on a virtual machine each fresh page
// otherwise costs a fault of several microseconds. `from` is where the new room starts. Both are
// advice: without them the block works the same.
void prepare_for_filling(void* mapped, std::size_t from, std::size_t length) {
  if (length >= HUGE_PAGE) ::madvise(mapped, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (from < length) ::madvise(static_cast<char*>(mapped) + from, length - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

void* resize_block(void* block, std::size_t old_bytes, std::size_t new_bytes, Filling filling) noexcept {
  const bool was_mapped = block != nullptr && is_mapped(old_bytes);
  if (!is_mapped(new_bytes)) {
    if (!was_mapped) return std::realloc(block, new_bytes);
    // Shrunk below the mapping size: back to the heap.
    void* small = std::malloc(new_bytes);
    if (small == nullptr) return nullptr;
    std::memcpy(small, block, new_bytes);
    ::munmap(block, mapping_length(old_bytes));
    return small;
  }
  const std::size_t length = mapping_length(new_bytes);
  void* resized = nullptr;
  std::size_t kept = 0;  // bytes of the new mapping already backed
  if (was_mapped) {
    kept = std::min(mapping_length(old_bytes), length);
    resized = ::mremap(block, mapping_length(old_bytes), length, MREMAP_MAYMOVE);
    if (resized == MAP_FAILED) return nullptr;
  } else {
    resized = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (resized == MAP_FAILED) return nullptr;
    if (block != nullptr) {
      std::memcpy(resized, block, std::min(old_bytes, new_bytes));
      std::free(block);
    }
  }
  if (filling == Filling::Soon) prepare_for_filling(resized, kept, length);
  return resized;
}

void release_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (is_mapped(bytes)) {
    ::munmap(block, mapping_length(bytes));
  } else {
    std::free(block);
  }
}

void return_free_memory() noexcept { ::malloc_trim(0); }

void share_one_heap() noexcept { ::mallopt(M_ARENA_MAX, 1); }

}  // namespace zds
