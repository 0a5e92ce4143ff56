// A fixed-size block of shared memory under a name, as monitoring tools on the machine read
// a module's counters; when the name cannot be made (refused, invalid) a private zero-filled
// block of the same size that nobody else sees, so that counting goes on regardless.
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KELvo {

class CCounterBlock {
public:
    // Creates or opens the named block; *created tells whether this call made it.
    void Open(std::string_view name, std::size_t size, bool* created = nullptr);
    bool IsShared() const { return shared_; }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(memory_.Data()); }

private:
    Platform::Sync::SharedMemory memory_;
    bool shared_ = false;
};

} // namespace KELvo
