/*
 * Implements class objects that create instances through a supplied function, following one of
 * four factory kinds. Normal and single-use kinds pass the request straight to the creator, while
 * the shared and singleton kinds keep one instance under a mutex and answer later requests from
 * it. The free functions at the end let a module ask whether a kept instance is idle and release
 * it.
 */
#include "Platform/Com/ClassFactory.h"

#include "Platform/Com/Object.h"

#include <atomic>
#include <mutex>

namespace Platform {

namespace {

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    static constexpr bool aggregatable = false;
    ClassFactory(CreatorFn create, FactoryKind kind, ServerLockSink* locks)
        : create_(create), kind_(kind), locks_(locks)
    {
    }
    ~ClassFactory() override
    {
        // The kept instance goes outside the lock (its destructor is someone else's code).
        ComPtr<IUnknown> kept;
        {
            std::lock_guard lock(mutex_);
            kept.Swap(instance_);
        }
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        switch (kind_) {
        case FactoryKind::Normal: return create_(outer, riid, ppv);
        case FactoryKind::SingleUse:
            // The exchange lets just one of several concurrent callers through. The use is spent
            // even if the creator then fails.
            if (used_.exchange(true)) return CLASS_E_CLASSNOTAVAILABLE;
            return create_(outer, riid, ppv);
        case FactoryKind::SharedInstance:
        case FactoryKind::Singleton: break;
        }
        // A kept instance serves many clients, so it cannot be part of one outer object.
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<IUnknown> instance;
        ComPtr<IUnknown> stale; // released after the lock
        {
            // Creation runs under the lock so two clients never get two instances.
            std::lock_guard lock(mutex_);
            // Only this class object holds a shared instance: no client is left, so it is replaced.
            if (kind_ == FactoryKind::SharedInstance && IdleLocked()) stale.Swap(instance_);
            // On failure nothing is handed out, and a later call can try again.
            if (!instance_) {
                HRESULT hr = create_(nullptr, IID_IUnknown, instance_.PutVoid());
                if (FAILED(hr)) return hr;
            }
            // This extra reference keeps the object alive for the QueryInterface below, even if
            // another thread calls DropIdleInstance once the lock is released.
            instance = instance_;
        }
        return instance->QueryInterface(riid, ppv);
    }

    HRESULT LockServer(int lock) override
    {
        if (locks_) {
            if (lock) locks_->Lock();
            else locks_->Unlock();
        }
        return S_OK;
    }

    bool HasIdleInstance()
    {
        std::lock_guard lock(mutex_);
        return IdleLocked();
    }
    void DropIdleInstance()
    {
        ComPtr<IUnknown> gone; // released after the lock
        std::lock_guard lock(mutex_);
        // This applies to a singleton too: after the drop, the next CreateInstance makes a new
        // one.
        if (IdleLocked()) gone.Swap(instance_);
    }

private:
    // Call with mutex_ held. Release returns the remaining count: if only instance_ holds the
    // object, it goes 1, 2, 1 and is idle; with one client reference it goes 2, 3, 2 and is not.
    bool IdleLocked()
    {
        if (!instance_) return false;
        instance_->AddRef();
        return instance_->Release() == 1;
    }

    CreatorFn create_;
    FactoryKind kind_;
    ServerLockSink* locks_;
    std::atomic<bool> used_{false};
    std::mutex mutex_; // guards instance_
    ComPtr<IUnknown> instance_;
};

} // namespace

bool HasIdleInstance(IClassFactory* factory)
{
    // A null pointer or another implementation of IClassFactory gives a null cast, hence false.
    auto* f = dynamic_cast<ClassFactory*>(factory);
    return f && f->HasIdleInstance();
}

void DropIdleInstance(IClassFactory* factory)
{
    if (auto* f = dynamic_cast<ClassFactory*>(factory)) f->DropIdleInstance();
}

ComPtr<IClassFactory> MakeClassFactory(CreatorFn create, FactoryKind kind, ServerLockSink* locks)
{
    return ComPtr<IClassFactory>(ClassFactory::Make(create, kind, locks).Get());
}

} // namespace Platform
