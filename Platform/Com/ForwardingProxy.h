// The base of the generated forwarding proxies: an object that implements an
// interface by calling another object that implements it. The target can be
// replaced or dropped at any time from any thread; a call made while there is no
// target returns the proxy's disconnected result (RPC_E_DISCONNECTED unless set).
//
//     ComPtr<IFooForwarder> proxy = IFooForwarder::Make(first);
//     proxy->SetTarget(second);   // later calls go to second
//     proxy->SetTarget(nullptr);  // later calls return proxy->Disconnected()
//
// A call that is running keeps its target alive until it returns, so a target that
// is swapped out is released by whichever of SetTarget and the last call ends last.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace Platform {

namespace Detail {
// IDispatch members forwarded to the target, for interfaces derived from IDispatch.
template <class Derived, class Itf>
class ForwardDispatch : public Itf {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        auto t = static_cast<Derived*>(this)->Target();
        return t ? t->GetTypeInfoCount(count) : static_cast<Derived*>(this)->Disconnected();
    }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
    {
        auto t = static_cast<Derived*>(this)->Target();
        return t ? t->GetTypeInfo(index, lcid, info) : static_cast<Derived*>(this)->Disconnected();
    }
    HRESULT GetIDsOfNames(REFIID riid, const char16_t* const* names, UINT count, LCID lcid, DISPID* ids) override
    {
        auto t = static_cast<Derived*>(this)->Target();
        return t ? t->GetIDsOfNames(riid, names, count, lcid, ids) : static_cast<Derived*>(this)->Disconnected();
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO* excep, UINT* argErr) override
    {
        auto t = static_cast<Derived*>(this)->Target();
        return t ? t->Invoke(id, riid, lcid, flags, params, result, excep, argErr)
                 : static_cast<Derived*>(this)->Disconnected();
    }
};
} // namespace Detail

// Derived is the generated proxy class, Itf its interface, Bases the interfaces Itf
// derives from that QueryInterface should answer too.
template <class Derived, class Itf, class... Bases>
class ForwardingProxy
    : public std::conditional_t<std::is_base_of_v<IDispatch, Itf>, Detail::ForwardDispatch<Derived, Itf>, Itf> {
public:
    explicit ForwardingProxy(Itf* target = nullptr, HRESULT disconnected = RPC_E_DISCONNECTED)
        : target_(target), disconnected_(disconnected)
    {
    }
    virtual ~ForwardingProxy() = default;

    template <class... Args>
    static ComPtr<Derived> Make(Args&&... args)
    {
        return ComPtr<Derived>(new Derived(std::forward<Args>(args)...));
    }

    // Replaces the target; null disconnects. The previous target is released outside
    // the proxy's lock.
    void SetTarget(Itf* target)
    {
        ComPtr<Itf> next(target);
        {
            std::lock_guard lock(mutex_);
            target_.Swap(next);
        }
    }
    ComPtr<Itf> Target() const
    {
        std::lock_guard lock(mutex_);
        return target_;
    }
    void SetDisconnectedResult(HRESULT hr) noexcept { disconnected_.store(hr, std::memory_order_relaxed); }
    HRESULT Disconnected() const noexcept { return disconnected_.load(std::memory_order_relaxed); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IidOf<Itf>() || ((riid == IidOf<Bases>()) || ...)) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

private:
    mutable std::mutex mutex_; // guards target_ only; never held during a call
    ComPtr<Itf> target_;
    std::atomic<HRESULT> disconnected_;
    std::atomic<ULONG> refs_{0};
};

} // namespace Platform
