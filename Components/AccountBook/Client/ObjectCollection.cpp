/*
 * Serves a fixed list of directory objects by count, by index from 0 and through an enumerator.
 * The constructor builds a second list of the same objects as dispatch values, which get__NewEnum
 * gives to its enumerators. Neither list changes afterwards, so the methods take no lock.
 */
#include "Components/AccountBook/Client/ObjectCollection.h"

#include "Components/AccountBook/Client/ClientModule.h"
#include "Platform/Com/Enum.h"

namespace KELvo::AccountBookClient {

using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

std::shared_ptr<const std::vector<Platform::Variant>> AsDispatchValues(
    const std::vector<Platform::ComPtr<IUdObject>>& objects)
{
    auto items = std::make_shared<std::vector<Platform::Variant>>();
    items->reserve(objects.size());
    for (const auto& object : objects)
        items->emplace_back(static_cast<Platform::IDispatch*>(object.Get()));
    return items;
}

} // namespace

// Reads the member objects_ and not the parameter, which has been moved from by then. This depends
// on objects_ being declared before items_.
CUdObjects::CUdObjects(std::vector<Platform::ComPtr<IUdObject>> objects)
    : serverLock_(Module()), objects_(std::move(objects)), items_(AsDispatchValues(objects_))
{
}

HRESULT CUdObjects::get_Count(std::int32_t* plCount)
{
    if (!plCount)
        return E_POINTER;
    *plCount = static_cast<std::int32_t>(objects_.size());
    return S_OK;
}

HRESULT CUdObjects::get_Item(std::int32_t lIndex, IUdObject** ppObject)
{
    if (!ppObject)
        return E_POINTER;
    *ppObject = nullptr;
    // With three objects, 0 to 2 pass and 3 is refused. The sign is tested before the cast to an
    // unsigned type.
    if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= objects_.size())
        return E_INVALIDARG;
    *ppObject = Platform::ComPtr<IUdObject>(objects_[static_cast<std::size_t>(lIndex)]).Detach();
    return S_OK;
}

HRESULT CUdObjects::get__NewEnum(Platform::IUnknown** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary(
        [&] { *ppEnum = Platform::ComPtr<Platform::IUnknown>(Platform::MakeEnumVariant(items_)).Detach(); });
}

HRESULT CUdObjects::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IUdObjects ? S_OK : S_FALSE;
}

} // namespace KELvo::AccountBookClient
