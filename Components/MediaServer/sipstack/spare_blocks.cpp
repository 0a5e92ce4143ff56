// The blocks each thread keeps for its next messages, by size class.
#include "Components/MediaServer/sipstack/spare_blocks.h"

namespace sip {

kept_blocks::~kept_blocks()
{
    closed_ = true;
    while (count_ != 0) {
        void* block = blocks_[--count_];
        ASAN_UNPOISON_MEMORY_REGION(block, size_);
        lf_free(block);
    }
}

namespace detail {

constinit thread_local thread_spares spares = {};

namespace {

// Gives a thread's kept blocks back to the allocator when the thread ends; a block given
// back later in its exit (a message held by another thread-local object) goes straight to
// the allocator.
struct spares_owner {
    ~spares_owner()
    {
        spares.closed = true;
        for (std::size_t cls = 0; cls < spare_class_count; ++cls) {
            while (spares.count[cls] != 0) {
                void* block = spares.blocks[cls][--spares.count[cls]];
                ASAN_UNPOISON_MEMORY_REGION(block, smallest_spare_class << cls);
                lf_free(block);
            }
        }
    }
};
thread_local spares_owner owner;

} // namespace

void* take_spare_block_slow(std::size_t size) noexcept
{
    if (size == 0) {
        return nullptr;
    }
    if (size > largest_spare_block) {
        return lf_malloc(size);
    }
    const std::size_t capacity = spare_block_capacity(size);
    char* block = static_cast<char*>(lf_malloc(capacity));
    if (block != nullptr) {
        ASAN_POISON_MEMORY_REGION(block + size, capacity - size);
    }
    return block;
}

void give_spare_block_slow(void* block, std::size_t size) noexcept
{
    if (size <= largest_spare_block && !spares.closed && !spares.enlisted) {
        (void)&owner; // gives the blocks back when the thread ends
        spares.enlisted = true;
        give_spare_block(block, size);
        return;
    }
    if (size <= largest_spare_block) {
        ASAN_UNPOISON_MEMORY_REGION(block, spare_block_capacity(size));
    }
    lf_free(block);
}

} // namespace detail

void* take_large_list_block(std::size_t size) noexcept
{
    return take_spare_block(size);
}

void give_large_list_block(void* block, std::size_t size) noexcept
{
    give_spare_block(block, size);
}

} // namespace sip
