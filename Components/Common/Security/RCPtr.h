// Intrusive reference counting for the objects of the shared libraries: a base with an
// atomic count, a smart pointer that holds one reference, and a growable array of them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace KELvo::RCPtr {

// The count starts at 0; the first Ptr that takes the object makes it 1. The object
// deletes itself through its virtual destructor when the last reference goes.
class RCObjectBase {
public:
    RCObjectBase() = default;
    RCObjectBase(const RCObjectBase&) = delete;
    RCObjectBase& operator=(const RCObjectBase&) = delete;
    virtual ~RCObjectBase() = default;

    void AddRef() const noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    std::int32_t RefCount() const noexcept { return m_refs.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<std::int32_t> m_refs{0};
};

template <class T>
class Ptr {
public:
    Ptr() noexcept = default;
    Ptr(std::nullptr_t) noexcept {}
    Ptr(T* p) noexcept : m_p(p) { if (m_p) m_p->AddRef(); }
    Ptr(const Ptr& o) noexcept : Ptr(o.m_p) {}
    Ptr(Ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    Ptr(const Ptr<U>& o) noexcept : Ptr(static_cast<T*>(o.Get())) {}
    ~Ptr() { Reset(); }

    Ptr& operator=(Ptr o) noexcept { std::swap(m_p, o.m_p); return *this; }
    Ptr& operator=(std::nullptr_t) noexcept { Reset(); return *this; }

    void Reset() noexcept { if (T* p = std::exchange(m_p, nullptr)) p->Release(); }
    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const Ptr& a, const Ptr& b) noexcept { return a.m_p == b.m_p; }

private:
    T* m_p = nullptr;
};

// Growable array of references; the vector's own doubling is the growth policy.
template <class T>
class PtrArray {
public:
    std::size_t GetCount() const noexcept { return m_items.size(); }
    // Appends and returns the index of the new element.
    std::size_t Add(Ptr<T> p)
    {
        m_items.push_back(std::move(p));
        return m_items.size() - 1;
    }
    // Inserts before index; an index past the end appends.
    void InsertAt(std::size_t index, Ptr<T> p)
    {
        if (index > m_items.size())
            index = m_items.size();
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(p));
    }
    void RemoveAt(std::size_t index) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index)); }
    void RemoveAll() noexcept { m_items.clear(); }
    const Ptr<T>& operator[](std::size_t index) const { return m_items[index]; }
    Ptr<T>& operator[](std::size_t index) { return m_items[index]; }

    auto begin() const noexcept { return m_items.begin(); }
    auto end() const noexcept { return m_items.end(); }

private:
    std::vector<Ptr<T>> m_items;
};

} // namespace KELvo::RCPtr
