// The external lock of a loaded object: a reference the object holds on itself, so that it
// lives until its own shutdown lets go even when every client has released it. Letting go
// twice does nothing the second time.
#pragma once
#include "Platform/Com/ComPtr.h"

#include <mutex>

namespace KELvo {

class CExternalLock {
public:
    void Lock(Platform::IUnknown* self)
    {
        std::lock_guard guard(lock_);
        held_ = self;
    }
    // The reference is dropped outside the lock: it may be the last one.
    void Unlock()
    {
        Platform::ComPtr<Platform::IUnknown> dropped;
        {
            std::lock_guard guard(lock_);
            dropped = std::move(held_);
        }
    }
    bool IsLocked()
    {
        std::lock_guard guard(lock_);
        return held_ != nullptr;
    }

private:
    std::mutex lock_;
    Platform::ComPtr<Platform::IUnknown> held_;
};

} // namespace KELvo
