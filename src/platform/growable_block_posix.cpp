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

std::size_t whole_pages(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

bool is_mapped(std::size_t bytes) { return bytes >= MAPPED_FROM_BYTES; }

}  // namespace

void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  if (!is_mapped(new_bytes)) return std::realloc(block, new_bytes);
  if (block != nullptr && is_mapped(old_bytes)) {
    void* moved = ::mremap(block, whole_pages(old_bytes), whole_pages(new_bytes), MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
  }
  void* mapped = ::mmap(nullptr, whole_pages(new_bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  if (block != nullptr) {
    std::memcpy(mapped, block, old_bytes);
    std::free(block);
  }
  return mapped;
}

void release_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (is_mapped(bytes)) {
    ::munmap(block, whole_pages(bytes));
  } else {
    std::free(block);
  }
}

void return_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace zds
