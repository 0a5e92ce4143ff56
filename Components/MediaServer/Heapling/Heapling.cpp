#include "Components/MediaServer/Heapling/Heapling.h"

#include <cstdlib>

// The system heap stands behind the interface for now; a lock-free heap can take its
// place without any caller changing.
extern "C" __attribute__((visibility("default"))) void* lf_malloc(std::size_t size)
{
    // Zero bytes still give a distinct block, so a caller never mistakes it for failure.
    return std::malloc(size == 0 ? 1 : size);
}

extern "C" __attribute__((visibility("default"))) void lf_free(void* block)
{
    std::free(block);
}
