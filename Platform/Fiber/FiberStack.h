// The stack of one fiber: mapped memory with an inaccessible guard page below it, so an
// overflow faults at once instead of writing over a neighbour.
#pragma once
#include <cstddef>

namespace Platform::Fiber::detail {

class FiberStack {
public:
    // Room for the code the service runs on fibers, deep SIP parsing included.
    static constexpr std::size_t kDefaultSize = 256 * 1024;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit FiberStack(std::size_t size = kDefaultSize);
    ~FiberStack();
    FiberStack(const FiberStack&) = delete;
    FiberStack& operator=(const FiberStack&) = delete;

    // The usable part: stacks grow down from top().
    void* bottom() const { return usable_; }
    void* top() const { return static_cast<char*>(usable_) + size_; }
    std::size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    void* usable_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace Platform::Fiber::detail
