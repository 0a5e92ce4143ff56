#include "Components/Common/Module/CounterBlock.h"

namespace KELvo {

void CCounterBlock::Open(std::string_view name, std::size_t size, bool* created)
{
    bool existed = false;
    shared_ = Platform::SUCCEEDED(Platform::Sync::SharedMemory::Create(name, size, memory_, &existed));
    if (!shared_) {
        // Counting goes on where nobody else can see it.
        Platform::Sync::SharedMemory::Create({}, size, memory_);
        existed = false;
    }
    if (created) *created = !existed;
}

} // namespace KELvo
