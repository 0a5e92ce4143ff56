#pragma once
// A counted byte block: the count, the capacity and the bytes in one block of the service
// allocator, shared through counted references without a copy (log lines, copies of pipe
// messages). It has no virtual table; the last release frees the block.
#include <atomic>
#include <cstdint>

#include "Components/MediaServer/utils/refcounted.h"

namespace utils {

class refcounted_buffer {
public:
    // A buffer of `capacity` bytes, filled from `source` (capacity bytes) when one is given;
    // null when no block can be had.
    static ref<refcounted_buffer> create(std::uint32_t capacity, const void* source = nullptr);

    refcounted_buffer(const refcounted_buffer&) = delete;
    refcounted_buffer& operator=(const refcounted_buffer&) = delete;

    std::uint32_t capacity() const noexcept { return capacity_; }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::uint32_t ref_count() const noexcept { return count_.load(std::memory_order_relaxed); }

    friend void intrusive_ptr_add_ref(refcounted_buffer* buffer) noexcept
    {
        buffer->count_.fetch_add(1, std::memory_order_relaxed);
    }
    friend void intrusive_ptr_release(refcounted_buffer* buffer) noexcept
    {
        if (buffer->count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            buffer->free();
    }

private:
    explicit refcounted_buffer(std::uint32_t capacity) noexcept : capacity_(capacity) {}
    ~refcounted_buffer() = default;
    void free() noexcept;

    std::atomic<std::uint32_t> count_{0};
    std::uint32_t capacity_;
    // The bytes follow.
};

} // namespace utils
