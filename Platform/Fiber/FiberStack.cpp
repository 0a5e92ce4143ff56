/*
 * Maps one extra page beneath the usable stack, makes it inaccessible, and later unmaps both
 * together.
 */
#include "Platform/Fiber/FiberStack.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform::Fiber::detail {

FiberStack::FiberStack(std::size_t size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages become 8192.
    size_ = (size + page - 1) / page * page;
    mappingSize_ = size_ + page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED)
        throw std::bad_alloc();
    if (mprotect(mapping_, page, PROT_NONE) != 0) {
        // The destructor does not run when a constructor throws.
        munmap(mapping_, mappingSize_);
        throw std::bad_alloc();
    }
    usable_ = static_cast<char*>(mapping_) + page;
}

FiberStack::~FiberStack()
{
    munmap(mapping_, mappingSize_);
}

} // namespace Platform::Fiber::detail
