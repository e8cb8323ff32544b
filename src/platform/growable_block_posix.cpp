#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/growable_block.h"

namespace zds {
namespace {

// Below this a block lives in malloc's heap: small trees (tests, tiny scans) then cost a few
// bytes rather than a page per column.
constexpr std::size_t MAPPED_FROM_BYTES = 256 * 1024;

// A block reserved whole at this size or more is asked for in huge pages.
constexpr std::size_t HUGE_PAGE = 2u << 20;

// The length of a block's mapping: whole huge pages from their size up, so that the kernel can
// place and back it with huge pages; whole pages below.
std::size_t mapping_length(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t unit = bytes >= HUGE_PAGE ? HUGE_PAGE : page;
  return (bytes + unit - 1) / unit * unit;
}

bool is_mapped(std::size_t bytes) { return bytes >= MAPPED_FROM_BYTES; }

// A block reserved at its full size up front (the MFT reader knows its counts) will be filled
// at once. On a virtual machine each fresh page costs a fault of several microseconds, so such a
// block is backed in huge pages where the system allows and populated in one call. Both are
// advice: without them the block works the same. A block that grows step by step is left alone,
// so that room not yet written takes no memory.
void prepare_for_filling(void* mapped, std::size_t length) {
  if (length >= HUGE_PAGE) ::madvise(mapped, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(mapped, length, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  if (!is_mapped(new_bytes)) return std::realloc(block, new_bytes);
  if (block != nullptr && is_mapped(old_bytes)) {
    void* moved = ::mremap(block, mapping_length(old_bytes), mapping_length(new_bytes), MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
  }
  const std::size_t length = mapping_length(new_bytes);
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  if (block == nullptr) {
    prepare_for_filling(mapped, length);
  } else {
    std::memcpy(mapped, block, old_bytes);
    std::free(block);
  }
  return mapped;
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

}  // namespace zds
