// Memory for large arrays that only grow at their end, such as the entry tree's columns.
#pragma once

#include <cstddef>

namespace zds {

// Whether the new room will be written at once (a reserve for a count known in advance) or bit
// by bit as a column grows.
enum class Filling { Soon, Gradually };

// Gives `block` (null for none) room for `new_bytes`, keeping its first min(`old_bytes`,
// `new_bytes`); returns the block, which may have moved, or null with `block` untouched when
// memory is exhausted. `old_bytes` is what the block was last given, and `new_bytes` is not 0. On
// Linux a large block is a mapping of its own, resized with mremap: the kernel moves its pages
// rather than copying them, so growing costs no copy and never holds two copies at once, and
// shrinking gives the end back in place. Room to be filled gradually takes no memory until
// written; room to be filled soon is backed at once, which costs far less than a fault per page.
// Elsewhere it is realloc.
void* resize_block(void* block, std::size_t old_bytes, std::size_t new_bytes, Filling filling) noexcept;

// Frees a block from resize_block, given the bytes it was last given.
void release_block(void* block, std::size_t bytes) noexcept;

// Hands the heap's free memory back to the system. A phase that made many short-lived
// allocations on several threads (the walk's listings) leaves free pages in each thread's heap,
// which would otherwise stay resident beside everything allocated afterwards.
void return_free_memory() noexcept;

// Has threads started from now on share the heap rather than get one each. The walk's workers
// allocate little, and mostly under the walk's lock, so a heap each gains them no speed, while
// each heap keeps free pages of its own: with eight workers, half a megabyte of a 220,000-entry
// walk's peak. Call before the first parallel region.
void share_one_heap() noexcept;

}  // namespace zds
