// Process-wide objects of the distributor (the registries, the broadcaster, the database
// object, ...) that come into being with their first user and go with their last. Each user
// calls AddRefInstance when it is built and ReleaseInstance when it goes, in reverse order
// of its instances.
//
//   SharedInstance<CAgentRegistry>::AddRefInstance();
//   CAgentRegistry& agents = SharedInstance<CAgentRegistry>::Instance();
#pragma once
#include "Components/Common/Module/ComErrors.h"

#include <memory>
#include <mutex>
#include <new>

namespace KELvo::Acd {

// The allocation failure of a shared instance: E_FAIL "Assertion failed - m_ptr != NULL".
[[noreturn]] void RaiseSharedInstanceMissing();

template <class T>
class SharedInstance {
public:
    // Counts one more user and creates the object for the first; when creation fails the
    // count is undone and the error passes on.
    static T& AddRefInstance()
    {
        std::lock_guard<std::mutex> g(Lock());
        if (Count()++ == 0) {
            try {
                Slot().reset(new (std::nothrow) T());
                if (!Slot())
                    RaiseSharedInstanceMissing();
            } catch (...) {
                --Count();
                throw;
            }
        }
        return *Slot();
    }

    // Counts one more user of an object that lives; none is made. Whether it counted.
    static bool TryAddRefInstance()
    {
        std::lock_guard<std::mutex> g(Lock());
        if (Count() == 0)
            return false;
        ++Count();
        return true;
    }
    // Counts one user less unless it is the last, whose release (and the object's end) the
    // caller then makes elsewhere. Whether it counted.
    static bool ReleaseInstanceIfNotLast() noexcept
    {
        std::lock_guard<std::mutex> g(Lock());
        if (Count() <= 1)
            return false;
        --Count();
        return true;
    }
    // Counts one user less and destroys the object with the last; errors of its
    // destruction are dropped.
    static void ReleaseInstance() noexcept
    {
        std::unique_ptr<T> gone;
        std::lock_guard<std::mutex> g(Lock());
        if (Count() == 0)
            return;
        if (--Count() == 0)
            gone = std::move(Slot());
        try {
            gone.reset();
        } catch (...) {
        }
    }

    // The object; only between a user's AddRefInstance and its ReleaseInstance.
    static T& Instance() { return *Slot(); }
    static unsigned UseCount()
    {
        std::lock_guard<std::mutex> g(Lock());
        return Count();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static unsigned& Count()
    {
        static unsigned count = 0;
        return count;
    }
    static std::unique_ptr<T>& Slot()
    {
        static std::unique_ptr<T> slot;
        return slot;
    }
};

// Holds one use of a shared instance for the life of its owner.
template <class T>
class SharedInstanceUse {
public:
    SharedInstanceUse() : m_instance(SharedInstance<T>::AddRefInstance()) {}
    ~SharedInstanceUse() { SharedInstance<T>::ReleaseInstance(); }
    SharedInstanceUse(const SharedInstanceUse&) = delete;
    SharedInstanceUse& operator=(const SharedInstanceUse&) = delete;
    T& operator*() const { return m_instance; }
    T* operator->() const { return &m_instance; }

private:
    T& m_instance;
};

} // namespace KELvo::Acd
