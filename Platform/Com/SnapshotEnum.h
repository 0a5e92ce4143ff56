// The body of the enumerator interfaces (IEnumVARIANT, IEnumConnections, the components'
// typed enumerators of lines and calls, ...): an enumerator over a snapshot of items that
// its clones share.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Platform::Detail {

// What Next asks of its caller. The platform's interfaces let a caller that wants one item
// leave out the count; the components' typed enumerators always want it, and clear the
// caller's whole array first, so that a refused call leaves no stale pointers behind.
enum class NextCount { OptionalForOne, Required };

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

// A new reference of an interface pointer handed out, for snapshots of ComPtr.
template <class I>
void AddRefItem(I* const& item)
{
    if (item) item->AddRef();
}

// Next hands out copies of the items; Hold gives a copy the reference of its own the
// enumerator interfaces require where copying an Item does not (raw interface pointers).
// The snapshot holds Stored values: the Items themselves, or ComPtr<I> for an Item I*,
// so that the snapshot keeps its interfaces alive by itself.
template <class IEnum, class Item, void (*Hold)(const Item&) = HoldNothing<Item>, class Stored = Item,
          NextCount count = NextCount::OptionalForOne>
class SnapshotEnum final : public ComObject<SnapshotEnum<IEnum, Item, Hold, Stored, count>, IEnum> {
public:
    static constexpr bool aggregatable = false;
    using Items = std::shared_ptr<const std::vector<Stored>>;

    SnapshotEnum(Items items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

    // The enumerator as its interface, from the item at pos on.
    static ComPtr<IEnum> MakeAt(Items items, std::size_t pos)
    {
        return ComPtr<IEnum>(SnapshotEnum::Make(std::move(items), pos).Get());
    }

    HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override
    {
        if constexpr (count == NextCount::Required) {
            if (out)
                for (ULONG i = 0; i < celt; ++i) out[i] = Item{};
            if (!fetched || !out) return E_POINTER;
        } else {
            if (fetched) *fetched = 0;
            if (!out || (celt != 1 && !fetched)) return E_POINTER;
        }
        return ComBoundary([&] {
            std::lock_guard lock(mutex_);
            ULONG n = 0;
            for (; n < celt && pos_ < items_->size(); ++n, ++pos_) {
                if constexpr (std::is_same_v<Stored, Item>)
                    out[n] = (*items_)[pos_];
                else
                    out[n] = (*items_)[pos_].Get();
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

namespace Platform {

// An enumerator of interfaces over a snapshot of ComPtr that keeps them alive, shared with its
// clones; Next hands out a reference of each and always wants the count it reports.
template <class IEnum, class I>
using InterfaceSnapshotEnum = Detail::SnapshotEnum<IEnum, I*, Detail::AddRefItem<I>, ComPtr<I>,
                                                   Detail::NextCount::Required>;

} // namespace Platform
