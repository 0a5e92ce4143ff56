// The media service's blocks: from its lock-free allocator.
#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace utils {

void* allocate_block(std::size_t size) noexcept
{
    return lf_malloc(size);
}

void release_block(void* block) noexcept
{
    lf_free(block);
}

} // namespace utils
