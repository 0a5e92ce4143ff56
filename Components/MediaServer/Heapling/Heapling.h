#pragma once
// The media server's block allocator. Callers test for null: a block that cannot be had
// is an absent object, never an exception.
#include <cstddef>

extern "C" {
// A block of at least size bytes, aligned for any object, or null when none can be had.
void* lf_malloc(std::size_t size);
// Returns a block obtained from lf_malloc; null is ignored.
void lf_free(void* block);
}
