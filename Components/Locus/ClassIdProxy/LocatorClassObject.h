// The class object behind LocationManager's class identifier. It builds no locator: it
// takes the one the server's active object manager hosts, through the working-object pool
// of the locator's active object, so every process works on the server's index.
//
// The pool is kept for later requests. Nothing has apartments here, so what is kept is the
// pool as the manager handed it out (across processes, the channel's proxy of it; in the
// server's process, the pool itself); whatever fails through it, a server that restarted
// among others, drops it without a word and the pool is fetched again.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Locus {

using Platform::HRESULT;
using Platform::REFIID;
using Platform::ULONG;

// The identity of the configuration object the locator's active object is loaded from.
inline constexpr char16_t kLocatorActiveObjectId[] = u"{95C0B5B9-3B52-4320-909A-90081D092023}";

class CLocatorClassObject final : public Platform::ComObject<CLocatorClassObject, Platform::IClassFactory> {
public:
    static constexpr bool aggregatable = false;

    // `module` counts LockServer and the references clients hold beyond the module's own.
    explicit CLocatorClassObject(Platform::ServerLockSink& module) : module_(module) {}

    // The server's locator for riid; the manager's failure (code and, when the manager
    // vouches for it, its error information) when it cannot be had. Aggregation is refused.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(int lock) override;

    // The module holds one reference for its whole life; any further one is a client's and
    // keeps the module loaded.
    ULONG AddRef() override;
    ULONG Release() override;

    // Forgets the kept pool (the module is going).
    void DropPool();

private:
    // The locator from `pool` for riid into *ppv; raises ComError.
    static void Finish(IWorkingObjectPool* pool, REFIID riid, void** ppv);
    // The pool of the locator's active object, from the manager; raises ComError.
    static Platform::ComPtr<IWorkingObjectPool> FetchPool();

    Platform::ServerLockSink& module_;
    // Held for a whole CreateInstance, the calls into the manager and the pool included:
    // one request of the process talks to the manager at a time, and the kept pool is never
    // read while it is replaced.
    std::mutex mutex_;
    Platform::ComPtr<IWorkingObjectPool> pool_; // guarded by mutex_
};

} // namespace KELvo::Locus
