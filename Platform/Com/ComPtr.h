// Owning pointer to an interface: adds a reference when copied, releases when dropped.
#pragma once
#include "Platform/Com/Unknown.h"

#include <cstddef>
#include <utility>

namespace Platform {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Adds a reference to p.
    ComPtr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr o) noexcept { Swap(o); return *this; }
    ComPtr& operator=(std::nullptr_t) noexcept { Reset(); return *this; }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) noexcept { ComPtr r; r.p_ = p; return r; }
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset() noexcept { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Releases what is held and returns the slot for an out parameter.
    T** Put() noexcept { Reset(); return &p_; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // QueryInterface for U; returns the HRESULT and fills out.
    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept
    {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(IidOf<U>(), out->PutVoid());
    }
    template <class U>
    ComPtr<U> As() const noexcept
    {
        ComPtr<U> r;
        As(&r);
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Object identity: two pointers name one object when their IUnknown pointers match.
bool IsSameObject(IUnknown* a, IUnknown* b);

} // namespace Platform
