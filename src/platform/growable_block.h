// Memory for large arrays that only grow at their end, such as the entry tree's columns.
#pragma once

#include <cstddef>

namespace zds {

// Gives `block` (null for none) room for `new_bytes`, keeping its first `old_bytes`; returns the
// block, which may have moved, or null with `block` untouched when memory is exhausted.
// `new_bytes` is at least `old_bytes`, and `old_bytes` is what the block was last given. On Linux
// a large block is a mapping of its own, grown with mremap: the kernel moves its pages rather than
// copying them, so growing costs no copy and never holds two copies at once, and room not yet
// written takes no memory. Elsewhere it is realloc.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept;

// Frees a block from grow_block, given the bytes it was last given.
void release_block(void* block, std::size_t bytes) noexcept;

// Hands the heap's free memory back to the system. A phase that made many short-lived
// allocations on several threads (the walk's listings) leaves free pages in each thread's heap,
// which would otherwise stay resident beside everything allocated afterwards.
void return_free_memory() noexcept;

}  // namespace zds
