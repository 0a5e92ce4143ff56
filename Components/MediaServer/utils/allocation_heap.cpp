// The resource provider's copy of the library: its blocks come from the ordinary heap, as the
// provider's process has no lock-free allocator of its own.
#include "Components/MediaServer/utils/refcounted.h"

#include <cstdlib>

namespace utils {

void* allocate_block(std::size_t size) noexcept
{
    return std::malloc(size);
}

void release_block(void* block) noexcept
{
    std::free(block);
}

} // namespace utils
