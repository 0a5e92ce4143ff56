// The task allocator: memory that one side of an interface allocates and the other frees
// (media-type format blocks, arrays handed to a caller). Both sides use these two calls,
// never new/delete or malloc/free directly, so a block may cross module boundaries.
#pragma once
#include <cstddef>

namespace Platform {

// A block of at least `size` bytes (a zero size still gives a block), or null when the
// memory cannot be had.
void* CoTaskMemAlloc(std::size_t size) noexcept;
// Frees a block of CoTaskMemAlloc; null does nothing.
void CoTaskMemFree(void* block) noexcept;

} // namespace Platform
