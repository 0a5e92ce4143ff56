// The body of the enumerator interfaces (IEnumVARIANT, IEnumConnections, ...): an
// enumerator over a snapshot of items that its clones share.
#pragma once
#include "Platform/Com/Object.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Detail {

template <class Item>
void HoldNothing(const Item&)
{
}

// A held copy of the items whose references go with the last enumerator that shares it.
template <class Item, void (*Hold)(const Item&), void (*Drop)(Item&)>
std::shared_ptr<std::vector<Item>> HeldSnapshot(const std::vector<Item>& items)
{
    std::shared_ptr<std::vector<Item>> copy(new std::vector<Item>, [](std::vector<Item>* v) {
        for (Item& i : *v)
            Drop(i);
        delete v;
    });
    copy->reserve(items.size());
    for (const Item& i : items) {
        copy->push_back(i);
        Hold(i);
    }
    return copy;
}

// Next hands out copies of the items; Hold gives a copy the reference of its own the
// enumerator interfaces require where copying an Item does not (raw interface pointers).
template <class IEnum, class Item, void (*Hold)(const Item&) = HoldNothing<Item>>
class SnapshotEnum final : public ComObject<SnapshotEnum<IEnum, Item, Hold>, IEnum> {
public:
    static constexpr bool aggregatable = false;
    using Items = std::shared_ptr<const std::vector<Item>>;

    SnapshotEnum(Items items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

    HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override
    {
        if (fetched) *fetched = 0;
        if (!out || (celt != 1 && !fetched)) return E_POINTER;
        return ComBoundary([&] {
            std::lock_guard lock(mutex_);
            ULONG n = 0;
            for (; n < celt && pos_ < items_->size(); ++n, ++pos_) {
                out[n] = (*items_)[pos_];
                Hold(out[n]);
            }
            if (fetched) *fetched = n;
            return n == celt ? S_OK : S_FALSE;
        });
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard lock(mutex_);
        std::size_t left = items_->size() - pos_;
        pos_ += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        std::size_t pos;
        {
            std::lock_guard lock(mutex_);
            pos = pos_;
        }
        return ComBoundary([&] { *ppEnum = SnapshotEnum::Make(items_, pos).Detach(); });
    }

private:
    const Items items_;
    std::mutex mutex_;
    std::size_t pos_;
};

} // namespace Platform::Detail
