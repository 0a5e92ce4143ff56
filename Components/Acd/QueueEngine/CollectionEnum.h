// The distributor's snapshot collections (agents, agent sessions, customer sessions,
// queues): a vector of objects filled once by the getter that makes the collection and never
// changed afterwards, so clients may read it from any thread; and the IEnumVARIANT that the
// collections' _NewEnum hands out, which walks the collection's vector without copying it.
#pragma once
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KELvo::Acd {

using ObjectSnapshot = std::vector<Platform::ComPtr<Platform::IUnknown>>;

// The items of a collection object: 0-based Item, Count and the enumerator.
class CObjectSnapshot {
public:
    CObjectSnapshot() : m_items(std::make_shared<ObjectSnapshot>()) {}
    // Filling, before the collection is handed out.
    void Append(Platform::IUnknown* item) { m_items->emplace_back(item); }

    Platform::LONG Count() const { return static_cast<Platform::LONG>(m_items->size()); }
    // The element at a 0-based index queried for riid: E_POINTER for a null out pointer,
    // E_INVALIDARG outside [0, Count).
    Platform::HRESULT Item(Platform::LONG index, Platform::REFIID riid, void** out) const;
    // A new enumerator at the first element: E_POINTER for a null out pointer.
    Platform::HRESULT NewEnum(Platform::IUnknown** out) const;

private:
    std::shared_ptr<ObjectSnapshot> m_items;
};

// IEnumVARIANT over a collection's vector: each element handed out as VT_DISPATCH.
class CCollectionEnum final : public Platform::ComObject<CCollectionEnum, Platform::IEnumVARIANT> {
public:
    // A null vector stands for a collection without one: Next and Reset fail with E_FAIL.
    CCollectionEnum(std::shared_ptr<const ObjectSnapshot> items, std::size_t position = 0)
        : m_items(std::move(items)), m_position(position)
    {
    }

    Platform::HRESULT Next(Platform::ULONG celt, Platform::Variant* rgVar, Platform::ULONG* pCeltFetched) override;
    Platform::HRESULT Skip(Platform::ULONG celt) override;
    Platform::HRESULT Reset() override;
    Platform::HRESULT Clone(Platform::IEnumVARIANT** ppEnum) override;

private:
    std::shared_ptr<const ObjectSnapshot> m_items;
    // Not guarded: one enumerator serves one client thread at a time.
    std::size_t m_position;
};

} // namespace KELvo::Acd

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"

namespace KELvo::Acd {

// The typed collections the engine hands to clients (agents, agent sessions, customer
// sessions, queues): one shape, its own interface and element type each. The maker fills
// the snapshot with Append before handing the collection out; while one lives the module
// stays loaded.
template <class Itf, class Element>
class CACDCollection final
    : public Platform::ComObject<CACDCollection<Itf, Element>, Platform::DispatchImpl<Itf>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Itf>>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    void Append(Element* item) { m_items.Append(item); }

    Platform::HRESULT get_Item(std::int32_t index, Element** item) override
    {
        return m_items.Item(index, Platform::IidOf<Element>(), reinterpret_cast<void**>(item));
    }
    Platform::HRESULT get__NewEnum(Platform::IUnknown** enumerator) override { return m_items.NewEnum(enumerator); }
    Platform::HRESULT get_Count(std::int32_t* count) override
    {
        if (!count)
            return Platform::E_POINTER;
        *count = m_items.Count();
        return Platform::S_OK;
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<Itf>() ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    CObjectSnapshot m_items;
};

using CACDAgentCollection = CACDCollection<IACDAgentCollection, IACDAgent>;
using CACDAgentSessionCollection = CACDCollection<IACDAgentSessionCollection, IACDAgentSession>;
using CACDQueueCollection = CACDCollection<IACDQueueCollection, IACDQueue>;
using CACDCustomerSessionCollection = CACDCollection<IACDCustomerSessionCollection, IACDCustomerSession>;

} // namespace KELvo::Acd
