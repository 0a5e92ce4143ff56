// The provider kit's reference-counted objects. Every device, line, phone, address, call
// and request of a provider derives from CTSPIBaseObject: an intrusive count (so a
// provider class may hand its count to an interface it implements), an object lock, and
// the provider's counting hook, told of every object of each kind made and destroyed.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/ComPtr.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Platform::Telephony {

class CServiceProvider;

// What the counting hook is told about. WorkItem and MspDriver are the provider's own
// objects, counted through CServiceProvider::CountObject.
enum class ObjectKind { BaseObject, WorkItem, Device, Connection, Address, Call, Line, Request, Registry, MspDriver };

// The counting hook of a provider. Objects keep it, so an object that outlives its
// provider (held by a client or another process until it lets go) still counts its end.
struct ObjectCounter {
    virtual ~ObjectCounter() = default;
    virtual void Count(ObjectKind kind, int delta) = 0;
};

class CTSPIBaseObject {
public:
    CTSPIBaseObject(const CTSPIBaseObject&) = delete;
    CTSPIBaseObject& operator=(const CTSPIBaseObject&) = delete;

    ULONG AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept;

    // The object lock. Recursive: a provider's handler may call back into the kit on the
    // same object while holding it.
    std::recursive_mutex& Lock() noexcept { return lock_; }
    CServiceProvider* Provider() const noexcept { return provider_; }

protected:
    // Runtime classes are made without arguments; an object joins its provider when the
    // kit initialises it.
    CTSPIBaseObject() = default;
    virtual ~CTSPIBaseObject();
    // Joins the provider, counted as a base object and as kind (once per object).
    void Join(CServiceProvider* provider, ObjectKind kind, ObjectKind alsoKind = ObjectKind::BaseObject);

private:
    std::atomic<ULONG> refs_{0};
    std::recursive_mutex lock_;
    CServiceProvider* provider_ = nullptr;
    std::shared_ptr<ObjectCounter> counter_;
    ObjectKind kind_ = ObjectKind::BaseObject;
    ObjectKind alsoKind_ = ObjectKind::BaseObject;
};

template <class T>
using TspPtr = Platform::ComPtr<T>;

} // namespace Platform::Telephony
