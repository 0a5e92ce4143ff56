#pragma once
// Reference counting of the media processor's nodes, packets and buffers. The count starts
// at 0; the reference that takes it to 1 calls onFirstRef, the release that takes it back
// to 0 calls onLastRelease, which deletes the object. Blocks come from the media server's
// allocator.
#include "Components/MediaServer/utils/refcounted.h"

#include <atomic>
#include <cstdint>
#include <utility>

class RefCnt : public utils::allocated_object {
public:
    RefCnt() = default;
    RefCnt(const RefCnt&) = delete;
    RefCnt& operator=(const RefCnt&) = delete;
    virtual ~RefCnt() = default;

    // The new count. A count that does not end above 0 (after an add) or below 0 (after a
    // release) is a fatal fault of the caller.
    std::int32_t AddRef();
    std::int32_t Release();
    std::int32_t refCount() const { return m_refCnt.load(std::memory_order_relaxed); }

protected:
    virtual void onFirstRef() {}
    virtual void onLastRelease() { delete this; }

private:
    std::atomic<std::int32_t> m_refCnt{0};
};

// The base of nodes: a count and the cookie, the host object that receives the node's
// events (0 until the host sets it).
class RefCntClient : public RefCnt {
public:
    void setCookie(void* cookie) { m_cookie.store(cookie, std::memory_order_release); }
    void* cookie() const { return m_cookie.load(std::memory_order_acquire); }

private:
    std::atomic<void*> m_cookie{nullptr};
};

// A counted pointer: holds one reference to its object.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CRefPtr(const CRefPtr& o) : CRefPtr(o.m_p) {}
    CRefPtr(CRefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    CRefPtr(const CRefPtr<U>& o) : CRefPtr(o.get())
    {
    }
    ~CRefPtr()
    {
        if (m_p)
            m_p->Release();
    }
    CRefPtr& operator=(CRefPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    // Takes over a reference the caller already holds; the previous one is released.
    void attach(T* p)
    {
        T* old = std::exchange(m_p, p);
        if (old)
            old->Release();
    }
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset() { attach(nullptr); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
