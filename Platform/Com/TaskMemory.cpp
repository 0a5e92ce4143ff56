/*
 * Backs the task allocator with malloc and free; a zero size asks for one byte, since malloc(0)
 * may return null.
 */
#include "Platform/Com/TaskMemory.h"

#include <cstdlib>

namespace Platform {

void* CoTaskMemAlloc(std::size_t size) noexcept
{
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* block) noexcept
{
    std::free(block);
}

} // namespace Platform
