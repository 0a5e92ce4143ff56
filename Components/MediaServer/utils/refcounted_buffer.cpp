/*
 * Places a buffer's header and its bytes in one raw block, and later takes both down together.
 */
#include "Components/MediaServer/utils/refcounted_buffer.h"

#include <cstring>
#include <new>

namespace utils {

ref<refcounted_buffer> refcounted_buffer::create(std::uint32_t capacity, const void* source)
{
    void* block = allocate_block(sizeof(refcounted_buffer) + capacity);
    if (!block)
        return nullptr;
    auto* buffer = new (block) refcounted_buffer(capacity);
    if (source && capacity)
        std::memcpy(buffer->data(), source, capacity);
    return ref<refcounted_buffer>(buffer);
}

void refcounted_buffer::free() noexcept
{
    // Built by placement new, so destroyed by hand before the block goes back.
    this->~refcounted_buffer();
    release_block(this);
}

} // namespace utils
