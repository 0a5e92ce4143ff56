/*
 * Gives clients indexed and sequential access to a fixed vector of COM objects. The collection and
 * its enumerators share the vector through a shared_ptr, so an enumerator or its clone stays
 * usable after the collection is released.
 */
#include "Components/Acd/QueueEngine/CollectionEnum.h"

#include "Platform/Com/Dispatch.h"

#include <algorithm>
#include <new>

namespace KELvo::Acd {

using Platform::HRESULT;

HRESULT CObjectSnapshot::Item(Platform::LONG index, Platform::REFIID riid, void** out) const
{
    if (!out)
        return Platform::E_POINTER;
    *out = nullptr;
    // With 3 items the indexes 0 to 2 pass; an empty collection refuses every index.
    if (index < 0 || static_cast<std::size_t>(index) >= m_items->size())
        return Platform::E_INVALIDARG;
    return (*m_items)[static_cast<std::size_t>(index)]->QueryInterface(riid, out);
}

HRESULT CObjectSnapshot::NewEnum(Platform::IUnknown** out) const
{
    if (!out)
        return Platform::E_POINTER;
    *out = nullptr;
    try {
        *out = static_cast<Platform::IEnumVARIANT*>(CCollectionEnum::Make(m_items).Detach());
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    return Platform::S_OK;
}

HRESULT CCollectionEnum::Next(Platform::ULONG celt, Platform::Variant* rgVar, Platform::ULONG* pCeltFetched)
{
    if (!rgVar || (celt != 1 && !pCeltFetched))
        return Platform::E_POINTER;
    if (pCeltFetched)
        *pCeltFetched = 0;
    if (!m_items)
        return Platform::E_FAIL;
    Platform::ULONG copied = 0;
    // With 5 items, Next(3) gives 3 and S_OK, a second Next(3) gives 2 and S_FALSE, and a third
    // gives 0 and S_FALSE.
    while (copied < celt && m_position < m_items->size()) {
        Platform::ComPtr<Platform::IDispatch> dispatch;
        const HRESULT hr = (*m_items)[m_position]->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (Platform::FAILED(hr)) {
            // A failing call hands out nothing, so the elements already written are cleared; the
            // fetched count is still 0 from above.
            for (Platform::ULONG i = 0; i < copied; ++i)
                rgVar[i].Clear();
            return hr;
        }
        rgVar[copied] = Platform::Variant(dispatch.Get());
        ++copied;
        ++m_position;
    }
    if (pCeltFetched)
        *pCeltFetched = copied;
    return copied < celt ? Platform::S_FALSE : Platform::S_OK;
}

HRESULT CCollectionEnum::Skip(Platform::ULONG celt)
{
    const std::size_t size = m_items ? m_items->size() : 0;
    const std::size_t left = size - std::min(m_position, size);
    // Compared with what is left, so the position never passes the end. With 5 items at position
    // 3, Skip(2) succeeds, while Skip(3) stops at 5 with S_FALSE.
    if (celt > left) {
        m_position = size;
        return Platform::S_FALSE;
    }
    m_position += celt;
    return Platform::S_OK;
}

HRESULT CCollectionEnum::Reset()
{
    if (!m_items)
        return Platform::E_FAIL;
    m_position = 0;
    return Platform::S_OK;
}

HRESULT CCollectionEnum::Clone(Platform::IEnumVARIANT** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    // The clone starts at the current position and then moves independently.
    try {
        *ppEnum = CCollectionEnum::Make(m_items, m_position).Detach();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    return Platform::S_OK;
}

} // namespace KELvo::Acd
