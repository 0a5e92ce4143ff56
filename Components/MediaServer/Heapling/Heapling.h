#pragma once
// The media server's block allocator: a heap that never takes a lock, shared by every
// thread. Callers test for null: a block that cannot be had is an absent object, never an
// exception. Blocks are 16-byte aligned, as operator new needs.
#include <cstddef>
#include <cstdint>

extern "C" {

// Requests of 1 to lf_small_limit bytes come from 128 size classes of 32 + 16 * i bytes
// (header included); larger ones are regions of their own.
enum { lf_small_limit = 2048, lf_class_count = 128 };

// The allocator's counters, in this order. A snapshot of independently updated counts,
// taken when lf_stat is called.
struct lf_stats {
    std::uint64_t cas_ok;      // compare-exchanges of one word that succeeded
    std::uint64_t cas_retry;   // ... that failed and were retried
    std::uint64_t dcas_ok;     // compare-exchanges of a pointer-and-tag pair that succeeded
    std::uint64_t dcas_retry;  // ... that failed
    std::uint64_t small_allocs;
    std::uint64_t small_frees;
    std::uint64_t small_bytes; // bytes of small blocks in use, in whole block sizes
    std::uint64_t class_in_use[lf_class_count];
    std::uint64_t large_allocs;
    std::uint64_t large_frees;
    std::uint64_t large_bytes; // bytes of large blocks in use, header and rounding included
};

// A block of at least size bytes, or null for 0 bytes and when the system has no memory.
void* lf_malloc(std::size_t size);
// Returns a block obtained from lf_malloc; null is ignored.
void lf_free(void* block);
// The counters, read now; the block lives as long as the library.
const lf_stats* lf_stat(void);
}
