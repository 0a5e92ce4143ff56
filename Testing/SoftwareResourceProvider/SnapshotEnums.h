// Enumerators of the resource model (pools, groups, hubs, resource classes) over a
// snapshot of their items, which they keep alive.
#pragma once
#include "Platform/Com/SnapshotEnum.h"

#include <memory>
#include <vector>

namespace KELvo::Software {

template <class I>
void HoldItem(I* const& item)
{
    if (item) item->AddRef();
}

template <class IEnum, class I>
Platform::ComPtr<IEnum> MakeEnum(std::vector<Platform::ComPtr<I>> items)
{
    struct Held {
        std::vector<Platform::ComPtr<I>> owners;
        std::vector<I*> raw;
    };
    auto held = std::make_shared<Held>();
    held->owners = std::move(items);
    for (const Platform::ComPtr<I>& p : held->owners) held->raw.push_back(p.Get());
    std::shared_ptr<const std::vector<I*>> view(held, &held->raw);
    return Platform::ComPtr<IEnum>(Platform::Detail::SnapshotEnum<IEnum, I*, HoldItem<I>>::Make(view, 0).Get());
}

template <class IEnum>
Platform::ComPtr<IEnum> MakeGuidEnum(std::vector<Platform::GUID> items)
{
    auto held = std::make_shared<const std::vector<Platform::GUID>>(std::move(items));
    return Platform::ComPtr<IEnum>(Platform::Detail::SnapshotEnum<IEnum, Platform::GUID>::Make(held, 0).Get());
}

} // namespace KELvo::Software
