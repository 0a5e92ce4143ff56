#pragma once
// Blocks kept per thread for the next messages made there. Every received message takes a
// block for its bytes and, once it has many header lines, blocks for its lists; past the
// allocator's small sizes each of those would be fresh pages mapped and unmapped again per
// message. Kept blocks are sorted into size classes of powers of two from 1 KB to 64 KB,
// the largest holding any datagram, so a thread's steady traffic of any size reuses pages it
// has touched already and makes no system call.
//
// A thread keeps a few blocks of each class and gives the rest, and all of them when it ends,
// back to the allocator. A block given back on another thread than the one that took it
// feeds that thread's blocks. Under the address sanitizer a kept block, and the part of a
// taken one beyond what was asked, are poisoned: using them is still caught.
#include <bit>
#include <cstddef>
#include <cstdint>

#include <sanitizer/asan_interface.h>

#include "Components/MediaServer/Heapling/Heapling.h"

namespace sip {

// The blocks of one size kept by one thread, for a size no class serves well (a message's
// own block): at most limit of them, each of size bytes.
class kept_blocks {
public:
    static constexpr std::size_t most = 8;

    kept_blocks(std::size_t size, std::size_t limit) noexcept : size_(size), limit_(limit < most ? limit : most) {}
    kept_blocks(const kept_blocks&) = delete;
    kept_blocks& operator=(const kept_blocks&) = delete;
    // A block given back later in the thread's exit (a message held by another of its
    // thread-local objects) goes straight back to the allocator.
    ~kept_blocks();

    // A kept block or a new one, of which used bytes (at most the size) are to be used.
    void* take(std::size_t used) noexcept
    {
        char* block = static_cast<char*>(count_ != 0 ? blocks_[--count_] : lf_malloc(size_));
        if (block != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(block, used);
            ASAN_POISON_MEMORY_REGION(block + used, size_ - used);
        }
        return block;
    }
    void give(void* block) noexcept
    {
        if (!closed_ && count_ < limit_) {
            ASAN_POISON_MEMORY_REGION(block, size_);
            blocks_[count_++] = block;
        } else {
            ASAN_UNPOISON_MEMORY_REGION(block, size_);
            lf_free(block);
        }
    }

private:
    void* blocks_[most] = {};
    std::size_t count_ = 0;
    std::size_t size_;
    std::size_t limit_;
    bool closed_ = false;
};

// The largest request the kept classes serve; larger ones go to the allocator each time.
inline constexpr std::size_t largest_spare_block = 65536;

namespace detail {

inline constexpr std::size_t smallest_spare_class = 1024;
inline constexpr std::size_t spare_class_count =
    std::countr_zero(largest_spare_block) - std::countr_zero(smallest_spare_class) + 1;

// Which class serves size bytes (1 to largest_spare_block).
constexpr std::size_t spare_class_of(std::size_t size) noexcept
{
    return size <= smallest_spare_class ? 0 : std::bit_width(size - 1) - std::countr_zero(smallest_spare_class);
}

// Eight blocks of a class up to 8 KB, fewer of the larger ones: a thread keeps at most
// 376 KB, and a message of any size finds its bytes and its lists' blocks kept.
constexpr std::size_t spare_limit_of(std::size_t cls) noexcept
{
    return cls <= 3 ? 8 : cls == 4 ? 4 : 2;
}

// A thread's kept blocks. Nothing to construct or destroy, so that the receive path reaches
// them without a guard; the thread's first kept block enlists an object whose destructor
// gives them all back when the thread ends (then closed).
struct thread_spares {
    void* blocks[spare_class_count][8];
    std::uint32_t count[spare_class_count];
    bool enlisted;
    bool closed;
};
extern constinit thread_local thread_spares spares;

void* take_spare_block_slow(std::size_t size) noexcept;
void give_spare_block_slow(void* block, std::size_t size) noexcept;

} // namespace detail

// The bytes a block taken for size bytes really has: its class's size, or size itself
// beyond the largest class.
constexpr std::size_t spare_block_capacity(std::size_t size) noexcept
{
    return size == 0 || size > largest_spare_block ? size
                                                   : detail::smallest_spare_class << detail::spare_class_of(size);
}

// A block of at least size bytes, or null for 0 bytes and when the system has no memory.
inline void* take_spare_block(std::size_t size) noexcept
{
    if (size - 1 < largest_spare_block) {
        const std::size_t cls = detail::spare_class_of(size);
        detail::thread_spares& s = detail::spares;
        if (s.count[cls] != 0) {
            char* block = static_cast<char*>(s.blocks[cls][--s.count[cls]]);
            ASAN_UNPOISON_MEMORY_REGION(block, size);
            return block;
        }
    }
    return detail::take_spare_block_slow(size);
}

// Gives back a block from take_spare_block, with the size it was taken for (or any size of
// the same class); null is ignored.
inline void give_spare_block(void* block, std::size_t size) noexcept
{
    if (block == nullptr) {
        return;
    }
    detail::thread_spares& s = detail::spares;
    if (size <= largest_spare_block && s.enlisted && !s.closed) {
        const std::size_t cls = detail::spare_class_of(size);
        if (s.count[cls] < detail::spare_limit_of(cls)) {
            ASAN_POISON_MEMORY_REGION(block, detail::smallest_spare_class << cls);
            s.blocks[cls][s.count[cls]++] = block;
            return;
        }
    }
    detail::give_spare_block_slow(block, size);
}

// take_spare_block and give_spare_block out of line, for the lists' blocks past the
// allocator's small sizes (rare enough that their inline code would only crowd the parser's).
void* take_large_list_block(std::size_t size) noexcept;
void give_large_list_block(void* block, std::size_t size) noexcept;

} // namespace sip
