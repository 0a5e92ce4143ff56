// The items behind a collection object: Count, Item by zero-based position and _NewEnum
// over a snapshot. The collection object's own interface (its dispatch ids and the
// way it maps keys to positions) stays with the object; this holds the items safely
// for any thread.
#pragma once
#include "Platform/Com/Enum.h"

#include <mutex>
#include <vector>

namespace Platform {

class VariantCollection {
public:
    VariantCollection() = default;
    explicit VariantCollection(std::vector<Variant> items) : items_(std::move(items)) {}

    LONG Count() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<LONG>(items_.size());
    }
    // The item at a zero-based position; outside [0, Count) is outOfRange (collections
    // differ: E_INVALIDARG or DISP_E_BADINDEX).
    HRESULT Item(LONG index, Variant* out, HRESULT outOfRange = E_INVALIDARG) const
    {
        if (!out) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return outOfRange;
        *out = items_[static_cast<std::size_t>(index)];
        return S_OK;
    }
    // An IEnumVARIANT over the items as they are now, as the IUnknown _NewEnum returns.
    HRESULT NewEnum(IUnknown** out) const
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<Variant> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = items_;
        }
        ComPtr<IEnumVARIANT> e = MakeEnumVariant(std::move(snapshot));
        *out = ComPtr<IUnknown>(e).Detach();
        return S_OK;
    }

    void Add(Variant v)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(v));
    }
    HRESULT Remove(LONG index, HRESULT outOfRange = E_INVALIDARG)
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return outOfRange;
        items_.erase(items_.begin() + index);
        return S_OK;
    }
    void Clear()
    {
        std::vector<Variant> old;
        std::lock_guard lock(mutex_);
        old.swap(items_); // released after the lock: releasing an object may call out
    }
    std::vector<Variant> Snapshot() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Variant> items_;
};

} // namespace Platform
