#include <cstdlib>

#include "platform/growable_block.h"

namespace zds {

// The Windows heap serves large blocks from their own virtual allocations and grows them in
// place where the address space allows.
void* resize_block(void* block, std::size_t, std::size_t new_bytes, Filling) noexcept {
  return std::realloc(block, new_bytes);
}

void release_block(void* block, std::size_t) noexcept { std::free(block); }

// The Windows heap decommits large free ranges by itself.
void return_free_memory() noexcept {}

// Windows processes share one heap already.
void share_one_heap() noexcept {}

}  // namespace zds
