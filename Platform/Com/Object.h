// IUnknown for classes that implement interfaces: reference counting, QueryInterface
// over a list of interfaces, and aggregation.
//
//     class CThing : public ComObject<CThing, IThing, ISupportErrorInfo> { ... };
//     ComPtr<CThing> thing = CThing::Make(args...);               // not aggregated
//     HRESULT hr = CThing::CreateInstance(outer, riid, &pv, args...); // a class factory's body
//
// The first interface of the list is the object's identity: QueryInterface(IID_IUnknown)
// answers it. An entry Via<IBase, IDerived> answers IID of IBase with the IBase part of
// IDerived (for example Via<IDispatch, IThing> for a dual interface); the class does not
// derive from it again. Anything the list does not name goes to QueryMore, which a class
// may override (it must AddRef what it returns).
//
// Aggregation: created with an outer object, the object's own interfaces delegate
// QueryInterface, AddRef and Release to the outer object, and the outer holds the inner's
// non-delegating IUnknown, which answers IID_IUnknown with itself, keeps the inner's count
// and destroys the inner when it drops to zero. Creation with an outer is only possible
// for IID_IUnknown (else CLASS_E_NOAGGREGATION). A class that refuses aggregation says
//     static constexpr bool aggregatable = false;
//
// Reference counts are atomic; the object is deleted when its count reaches zero. The
// count is zero while the constructor runs, so a constructor must not hand out
// references to the object (a failure is reported by throwing a ComError).
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ErrorInfo.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace Platform {

// A list entry answering IID of Itf with the Itf base of Through.
template <class Itf, class Through>
struct Via {};

namespace Detail {
template <class T>
struct IsVia : std::false_type {};
template <class I, class T>
struct IsVia<Via<I, T>> : std::true_type {};

// The interfaces an object derives from: the list without its Via entries.
template <class... Ts>
struct InheritFrom;
template <>
struct InheritFrom<> {};
template <class T, class... Ts>
struct InheritFrom<T, Ts...> : T, InheritFrom<Ts...> {};
template <class I, class T, class... Ts>
struct InheritFrom<Via<I, T>, Ts...> : InheritFrom<Ts...> {};

template <class Self, class Entry>
bool Answer(Self* self, REFIID riid, void** ppv)
{
    if constexpr (IsVia<Entry>::value) {
        return [&]<class I, class T>(Via<I, T>*) {
            if (riid != IidOf<I>()) return false;
            *ppv = static_cast<I*>(static_cast<T*>(self));
            return true;
        }(static_cast<Entry*>(nullptr));
    } else {
        if (riid != IidOf<Entry>()) return false;
        *ppv = static_cast<Entry*>(self);
        return true;
    }
}
} // namespace Detail

template <class Impl, class First, class... Rest>
class ComObject : public Detail::InheritFrom<First, Rest...> {
public:
    static constexpr bool aggregatable = true;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return outer_ ? outer_->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return outer_ ? outer_->AddRef() : InnerAddRef(); }
    ULONG Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

    // A new object, not aggregated, held by the returned pointer.
    template <class... Args>
    static ComPtr<Impl> Make(Args&&... args)
    {
        // Named here too, so a class that is only made this way still uses its setting.
        [[maybe_unused]] constexpr bool agg = Impl::aggregatable;
        Impl* p = new Impl(std::forward<Args>(args)...);
        return ComPtr<Impl>(p);
    }

    // A class factory's CreateInstance: a new object for riid, aggregated when outer is
    // given. A constructor that throws a ComError gives its HRESULT with the thread's
    // error information set from it; other exceptions give E_OUTOFMEMORY or E_FAIL.
    template <class... Args>
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept;

    // The object's own identity when not aggregated, else the outer object (known only
    // once construction is over: a constructor sees the object itself).
    IUnknown* ControllingUnknown() noexcept
    {
        return outer_ ? outer_ : static_cast<IUnknown*>(static_cast<First*>(this));
    }
    // A reference taken only while the object lives, for a holder of an uncounted pointer
    // that the object clears from its destructor: false once the count has reached zero,
    // when the object is being destroyed and must not be handed out. On the object's own
    // count, so for an object that is not aggregated.
    bool TryAddRef() noexcept
    {
        ULONG n = refs_.load(std::memory_order_relaxed);
        do {
            if (n == 0 || n >= kDestroying) return false;
        } while (!refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
        return true;
    }
    // The non-delegating IUnknown (what an outer object holds).
    IUnknown* InnerUnknown() noexcept { return &inner_; }
    bool IsAggregated() const noexcept { return outer_ != nullptr; }

protected:
    ComObject() noexcept { inner_.self = this; }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    // Interfaces beyond the list (tear-offs, delegation to a contained object).
    virtual HRESULT QueryMore(REFIID, void** ppv)
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    // The IUnknown that an outer object holds; it never delegates.
    struct NonDelegating final : IUnknown {
        ComObject* self = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppv = static_cast<IUnknown*>(this);
                self->InnerAddRef();
                return S_OK;
            }
            return self->InnerQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return self->InnerAddRef(); }
        ULONG Release() override { return self->InnerRelease(); }
    };

    HRESULT InnerQueryInterface(REFIID riid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            bool found = Detail::Answer<ComObject, First>(this, riid, ppv) ||
                         (Detail::Answer<ComObject, Rest>(this, riid, ppv) || ...);
            if (!found) return QueryMore(riid, ppv);
        }
        AddRef(); // through the outer object when aggregated
        return S_OK;
    }
    ULONG InnerAddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InnerRelease() noexcept
    {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            // While the object is destroyed, balanced AddRef/Release pairs on it (an inner
            // object it aggregates is shut down and reaches back through its outer) must not
            // bring the count to zero a second time.
            refs_.store(kDestroying, std::memory_order_relaxed);
            delete this;
        }
        return n;
    }

    static constexpr ULONG kDestroying = ULONG(1) << (sizeof(ULONG) * 8 - 2);
    std::atomic<ULONG> refs_{0};
    IUnknown* outer_ = nullptr; // not counted: the outer owns us
    NonDelegating inner_;

    template <class, class, class...>
    friend class ComObject;

public:
    // Used by CreateInstance; construction cannot take the outer as an argument
    // without every class passing it on.
    void SetOuter_(IUnknown* outer) noexcept { outer_ = outer; }
};

template <class Impl, class First, class... Rest>
template <class... Args>
HRESULT ComObject<Impl, First, Rest...>::CreateInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && (!Impl::aggregatable || riid != IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    Impl* p;
    try {
        p = new Impl(std::forward<Args>(args)...);
    } catch (const ComError& e) {
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (outer) {
        p->SetOuter_(outer);
        p->InnerAddRef();
        *ppv = p->InnerUnknown();
        return S_OK;
    }
    p->InnerAddRef();
    HRESULT hr = p->InnerQueryInterface(riid, ppv);
    p->InnerRelease(); // destroys the object when riid was refused
    return hr;
}

} // namespace Platform
